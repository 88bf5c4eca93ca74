#include "corvane/autoops/strategy_gate.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/change_log.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/project_config.h"
#include "corvane/model/token_billing_record.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::ModelReply, test::Pluck;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

constexpr auto kFiveTasks = R"({"phase": "启动", "sub_tasks": [
    {"title": "调研", "task_type": "research", "priority": 1},
    {"title": "建站", "task_type": "build", "priority": 4},
    {"title": "推广", "task_type": "market", "priority": 7},
    {"title": "记账", "task_type": "finance", "priority": 9},
    {"title": "发货"}]})";

class OnboardTest : public ::testing::Test {
 protected:
  OnboardTest() { model.Always(kFiveTasks); }

  // These two give the path of the new session.
  std::string Start(const Json& collected = {{"goal", "卖茶"}}) const {
    return Create("/guided/sessions", {{"company_id", "9"}, {"collected", collected}});
  }
  std::string StartImport() const {
    return Create("/guided/sessions/import", {{"company_id", "9"}, {"meta", {{"goal", "接手"}}}});
  }
  test::ApiAnswer Post(const std::string& path, const Json& body = {}) const {
    return engine.api().Post(path, body);
  }
  test::ApiAnswer Upload(const std::string& session, std::string_view name,
                         std::string_view content) const {
    return engine.api().Upload(session + "/import/upload",
                               http::MultipartBody().AddFile("file", name, content));
  }
  Json Column(const std::string& session, std::string_view name) const {
    return MUST(Json::Parse(engine.api().Get(session).Ok()[name].String()));
  }
  Json Tasks() const { return MUST(engine.Rows<model::AutoOpsTask>().Order("id").Find()); }
  std::vector<std::string> TraceReasons() const {
    return MUST(engine.Rows<model::ChangeLog>().Order("id").Pluck<std::string>("reason"));
  }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};

 private:
  std::string Create(const std::string& path, const Json& body) const {
    return "/guided/sessions/" + Post(path, body).Ok()["session_id"].String();
  }
};

TEST_F(OnboardTest, AConversationEndsInAConfirmedStrategyAndTasks) {
  const std::string session = Start();
  model.Next("```json\n{\"description\": \"线上茶铺\", \"_note\": 1}\n```");
  EXPECT_EQ(Post(session + "/summarize").Ok()["summary"]["description"], "线上茶铺");
  EXPECT_EQ(Post(session + "/summarize").Ok()["cached"], true);
  EXPECT_EQ(Column(session, "collected"), Json({{"goal", "卖茶"}, {"description", "线上茶铺"}}));

  model.Next(R"(如下：{"milestones": ["开张"]})");
  const Json strategy = Post(session + "/strategy").Ok();
  EXPECT_TRUE(strategy["key_path"].IsNull());
  const std::string confirm = session + "/strategy/confirm";
  EXPECT_EQ(Post(confirm, Json::Object()).Summary(), "400 1001 策略未确认");
  EXPECT_EQ(Post(confirm, {{"confirmed", true}}).Summary(), "400 1001 strategy 不能为空");
  Post(confirm, {{"confirmed", true}, {"strategy", strategy}}).Ok();
  EXPECT_TRUE(MUST(autoops::ConfirmedStrategyState(engine.ctx, engine.db, test::kProjectID,
                                                   autoops::SessionScope::kProjectOnly)));

  const Json done = Post(session + "/complete").Ok();
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["company_id"], "1");
  EXPECT_EQ(done["build"]["task_ids"].Strings(), Pluck(Tasks(), "task_id"));
  EXPECT_THAT(model.Prompt(2), HasSubstr("开张"));
  EXPECT_THAT(Pluck(Tasks(), "priority"), ElementsAre("P0", "P1", "P2", "P3", "P1"));
  EXPECT_THAT(Pluck(Tasks(), "engine_type"),
              ElementsAre("agent", "loop", "agent", "agent", "loop"));
  EXPECT_THAT(Pluck(Tasks(), "status"), ::testing::Each("pending"));
  EXPECT_EQ(Column(session, "summary_json")["initial_task_count"], 5);
  EXPECT_EQ(MUST(engine.Rows<model::ProjectConfig>().First()).description, "线上茶铺");
  EXPECT_EQ(model.Calls().size(), 3);
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Count()), 3);
}

TEST_F(OnboardTest, AnUnusableSummaryNeverReplacesAnEarlierOne) {
  const std::string session = Start();
  model.Next(" 说不清 ");
  model.Next("{}");
  EXPECT_THAT(Post(session + "/summarize").Ok()["warning"].String(), StartsWith("summary JSON"));
  EXPECT_EQ(Post(session + "/summarize").Ok()["warning"],
            "summary JSON parse failed: empty JSON object");
  EXPECT_EQ(Column(session, "summary_json"),
            Json({{"description", "说不清"}, {"source", "summarize_fallback"}}));
}

TEST_F(OnboardTest, AStrategyIsAskedForThreeTimes) {
  EXPECT_THAT(Post(Start(Json::Object()) + "/strategy").message, StartsWith("会话内无可用"));
  model.Next(R"({"roles_needed": [{"headcount": "2"}]})");
  model.Always("null");
  EXPECT_THAT(Post(Start() + "/strategy").message, StartsWith("strategy JSON invalid after 3"));
  EXPECT_EQ(model.Calls().size(), 3);
}

TEST_F(OnboardTest, SimultaneousCompletionsBuildOnce) {
  const std::string path = Start() + "/complete";
  const auto builds = test::Concurrently(2, [&](size_t) { return Json(Post(path).Ok()["build"]); });
  EXPECT_NE(builds[0]["idempotent"].Bool(), builds[1]["idempotent"].Bool());
  EXPECT_EQ(builds[0]["task_ids"], builds[1]["task_ids"]);
  EXPECT_EQ(model.Calls().size(), 1);
  EXPECT_EQ(Tasks().size(), 5);
}

TEST_F(OnboardTest, AFailedBuildIsTakenUpWhereItStopped) {
  const std::string path = Start() + "/complete";
  model.Next("没有计划");
  EXPECT_THAT(Post(path).Ok()["build"]["error"].String(), StartsWith("decompose failed: "));

  MUST(engine.db.Exec(engine.ctx,
                      "ALTER TABLE auto_ops_tasks ADD CONSTRAINT jam CHECK (priority <> 'P1')"));
  const Json partial = Post(path).Ok()["build"];
  EXPECT_EQ(partial["task_count"], 3);
  EXPECT_THAT(partial["error"].String(), StartsWith("persist initial tasks: "));

  MUST(engine.db.Exec(engine.ctx, "ALTER TABLE auto_ops_tasks DROP CONSTRAINT jam"));
  engine.Restart();
  EXPECT_EQ(Post(path).Ok()["build"]["task_count"], 5);
  EXPECT_THAT(Pluck(Tasks(), "name"), ElementsAre("调研", "推广", "记账", "建站", "发货"));
  EXPECT_EQ(model.Calls().size(), 2);
  EXPECT_THAT(TraceReasons(),
              ElementsAre(StartsWith("decompose_failed: "), StartsWith("persist_failed: "), "ok"));
}

TEST_F(OnboardTest, AnEmptySessionIsCompletedWithoutABuild) {
  const std::string path = Start(Json::Object()) + "/complete";
  EXPECT_EQ(Post(path).Ok()["build"]["error"], "no project definition, build skipped");
  EXPECT_EQ(Post(path).Ok()["build"]["idempotent"], true);
  EXPECT_THAT(TraceReasons(), ElementsAre("build_skipped: no project definition, build skipped"));
}

TEST_F(OnboardTest, ForeignAndAbandonedSessionsAreRefused) {
  EXPECT_EQ(Post("/guided/sessions", {{"company_id", "1"}, {"stage", "Research"}}).Summary(),
            R"(400 1001 创建引导会话失败: invalid stage "Research")");
  // The request's own company counts: a claim of the body is not weighed.
  EXPECT_EQ(Post("/guided/sessions", {{"company_id", std::string(65, 'c')}}).code, 0);
  engine.Insert(
      model::GuidedSession{.session_id = "old", .project_id = "7", .status = "abandoned"});
  engine.Insert(model::GuidedSession{.session_id = "theirs", .project_id = "8"});
  for (const std::string step : {"/complete", "/summarize", "/import/complete"}) {
    EXPECT_EQ(Post("/guided/sessions/old" + step).code, 1001) << step;
  }
  const Json confirmation{{"confirmed", true}, {"strategy", Json::Object()}};
  for (const std::string step :
       {"/complete", "/summarize", "/import/complete", "/strategy", "/strategy/confirm"}) {
    EXPECT_EQ(Post("/guided/sessions/theirs" + step, confirmation).code, 4000) << step;
  }
  EXPECT_EQ(engine.api().Get("/guided/sessions/theirs").code, 4000);
  EXPECT_EQ(Upload("/guided/sessions/theirs", "a.txt", "a").code, 4000);
}

TEST_F(OnboardTest, AnImportKeepsEveryDocumentAndBuildsFromThem) {
  const std::string session = StartImport();
  test::Concurrently(6,
                     [&](size_t i) { return Upload(session, std::to_string(i), "甲，乙").Ok(); });
  Upload(session, "b.bin", "\xff\xfe").Ok();
  EXPECT_EQ(Upload(session, "big", std::string(52'428'801, 'a')).Summary(),
            "400 1001 file size exceeds limit 52428800 bytes");
  const Json documents = Column(session, "collected")["documents"];
  ASSERT_EQ(documents.size(), 7);
  EXPECT_EQ(documents[6]["text"], "(文档「b.bin」内容为空或无法解析)");

  model.Next(R"({"background": "老茶铺"})");
  EXPECT_EQ(Post(session + "/import/complete").Ok()["build"]["task_count"], 5);
  EXPECT_THAT(model.Prompt(0), HasSubstr("甲，乙"));
  EXPECT_EQ(Column(session, "summary_json")["background"], "老茶铺");
  EXPECT_EQ(Post(session + "/import/complete").Ok()["build"]["idempotent"], true);
  EXPECT_EQ(model.Calls().size(), 2);
}

TEST_F(OnboardTest, AnImportIsBuiltThoughItCouldNotBeOrganised) {
  model.When("整理现有项目上下文", ModelReply::Refusal(400));
  const Json build = Post(StartImport() + "/import/complete").Ok()["build"];
  EXPECT_EQ(build["task_count"], 5);
  EXPECT_THAT(build["error"].String(), StartsWith("organize context failed: "));
  EXPECT_THAT(TraceReasons(), ElementsAre(StartsWith("organize_failed: "), "ok"));
}

}  // namespace
}  // namespace loom::corvane::handler
