/*
 * Drives research tasks through the API of a test engine, with a scripted model server and a
 * loopback search server behind it. The fixture scripts the replies for splitting the topic and
 * for writing the report, and a test may replace them. The work goes on after the creating request
 * has returned, so tests start a task with Start and then poll its row. The cancellation tests
 * hold a model reply back with a promise, so that the cancel falls into a chosen stage.
 */
#include <future>

#include "base/core/text.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/model/ai_report.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/deep_research.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using model::DeepResearchTask;
using ::testing::ElementsAre, ::testing::HasSubstr;

class ResearchTest : public ::testing::Test {
 protected:
  ResearchTest() {
    // Four sub-questions are offered, one more than the depth of 3 that the first test asks for,
    // so that the cut shows.
    model.When("研究策划助手", R"({"sub_questions": ["甲", "乙", "丙", "丁"]})");
    // A title of 300 characters is longer than the 255 that the first test expects to find in the
    // report.
    model.When("研究分析师", json::Encode({{"title", Repeat("题", 300)}, {"overview", "概述"}}));
  }
  // Gives the task's path.
  std::string Start(Json body = Json::Object(), const test::Caller& caller = {}) const {
    const Json task = engine.api(caller).Post("/research/tasks", body.Set("topic", "茶")).Ok();
    return "/research/tasks/" + task["task_id"].String();
  }
  // Takes the first row of the table, so it suits tests that have one task at a time.
  DeepResearchTask Task() const { return MUST(engine.Rows<DeepResearchTask>().First()); }
  void AwaitDone() const {
    ASSERT_TRUE(test::Eventually([&] { return Task().status == "done"; }));
  }

  std::promise<void> release;
  std::vector<int64_t> progress;
  test::LoopbackServer search;
  test::ModelServer model;
  // The engine is configured from the model and search servers, so it is declared after them.
  // Being last, it is also destroyed first, while the servers that it calls still stand.
  test::TestEngine engine{model.AsProvider([this](auto& config) {
    config.web_search.provider = "custom";
    config.web_search.api_key = "key";
    config.web_search.base_url = search.url("/search");
  })};
};

TEST_F(ResearchTest, AResearchEndsWithSourcesAndAReportAndConvertsOnce) {
  search.On("/search", [this](http::Request&) -> Result<http::Reply> {
    // Notes how far the task says it is at the moment when each search arrives.
    progress.push_back(Task().progress);
    return http::TextReply(200,
                           "# 结果\n1. **" + Repeat("长", 600) + "**\n摘要\n见 https://a.cn/1");
  });
  const auto path = Start({{"depth", 3}});
  AwaitDone();

  // Three sub-questions make three searches, seen at 0, 30 and 60. The fourth one that the model
  // offered is not searched.
  EXPECT_THAT(progress, ElementsAre(0, 30, 60));
  const Json sources = engine.api().Get(path).Ok()["sources"];
  EXPECT_THAT(test::Pluck(sources, "sub_no"), ElementsAre("0", "1", "2"));
  EXPECT_EQ(sources[0]["url"], "https://a.cn/1");
  EXPECT_EQ(sources[0]["snippet"], "摘要");
  // Calls are counted from 0, so this is the prompt of the second one, the writing. It numbers the
  // sub-questions from 1, which makes the third one 丙.
  EXPECT_THAT(model.Prompt(1), HasSubstr("### 子问题 3：丙"));
  EXPECT_EQ(engine.api().Get(path + "/report").Ok()["title"], Repeat("题", 255));

  // Both requests race for the same task. Either may win, so the codes are compared without order,
  // and the count of rows shows that the loser made nothing.
  const auto codes =
      test::Concurrently(2, [&](size_t) { return engine.api().Post(path + "/convert").code; });
  EXPECT_THAT(codes, ::testing::UnorderedElementsAre(0, 1001));
  EXPECT_EQ(MUST(engine.Rows<model::AutoOpsTask>().Count()), 1);
  EXPECT_EQ(engine.api().Post(path + "/cancel").message, "任务已结束（done），无法取消");
}

TEST_F(ResearchTest, WithoutAModelsHelpItSearchesItsOwnBasesAndReportsPlainly) {
  const auto& pipeline = engine.Get<wiring::Knowledge>().pipeline;
  // Each value names both a base and its project. The caller acts for project 7, so base 8 is
  // asked for below but must give no source.
  for (const auto* project : {"7", "8"}) {
    const auto base = engine.Insert(model::KnowledgeBase{.kb_id = project, .project_id = project});
    const auto doc_id = MUST(pipeline.UploadDocument(engine.ctx, base, "a.txt", "茶"));
    MUST(pipeline.ProcessDocument(engine.ctx, doc_id));
  }
  // Plain words in place of the JSON that the fixture scripts: the report then falls back to a
  // text saying that its generation failed.
  model.When("茶", "无可奉告");
  const auto path = Start(
      {{"use_web_search", false}, {"kb_ids", Json::Array({"7", "8"})}, {"as_autoops_task", true}});
  ASSERT_TRUE(test::Eventually([&] { return !Task().auto_ops_task_id.empty(); }));

  EXPECT_THAT(test::Pluck(engine.api().Get(path).Ok()["sources"], "kb_id"), ElementsAre("7"));
  EXPECT_THAT(engine.api().Get(path + "/report").body, HasSubstr("自动报告生成失败"));
  EXPECT_TRUE(search.Requests().empty());
}

TEST_F(ResearchTest, ATopicLongerThanTenThousandCharactersIsRefusedBeforeATaskIsMade) {
  const auto post = [&](size_t length) {
    return engine.api().Post("/research/tasks",
                             {{"topic", Repeat("茶", length)}, {"use_web_search", false}});
  };
  // The limit counts characters and not bytes: 10,000 of these take 30,000 bytes in UTF-8 and
  // still pass below, while one more is refused.
  EXPECT_EQ(post(10'001).Summary(), "400 1001 「topic」长度不能超过 10000 个字符");
  EXPECT_EQ(MUST(engine.Rows<DeepResearchTask>().Count()), 0);
  EXPECT_TRUE(model.Calls().empty());

  EXPECT_EQ(post(10'000).Ok()["topic"], Repeat("茶", 10'000));
  AwaitDone();
}

TEST_F(ResearchTest, ACompanysSharedBaseIsSearchedOnlyForItsSignedCallers) {
  const auto& pipeline = engine.Get<wiring::Knowledge>().pipeline;
  for (const auto& [kb, project] : {std::pair{"own", "7"}, std::pair{"shared", ""}}) {
    const auto base = engine.Insert(model::KnowledgeBase{
        .kb_id = kb, .company_id = "2", .project_id = project, .is_shared = true});
    MUST(pipeline.ProcessDocument(engine.ctx,
                                  MUST(pipeline.UploadDocument(engine.ctx, base, "a.txt", "茶"))));
  }
  model.When("茶", "无可奉告");
  // The body claims company 2 in every case. Only the signed company changes, so a difference in
  // the sources can come from nothing else.
  const Json body{{"use_web_search", false},
                  {"kb_ids", Json::Array({"own", "shared"})},
                  {"company_id", "2"},
                  {"as_autoops_task", true}};
  const std::pair<uint64_t, std::vector<std::string>> cases[] = {
      {0, {"own"}}, {1, {"own"}}, {2, {"own", "shared"}}};
  for (const auto& [company, found] : cases) {
    // Clears the task of the case before, since Task() reads the first row.
    MUST(engine.Rows<DeepResearchTask>().Where("TRUE").Delete());
    const auto path = Start(body, {.company_id = company});
    ASSERT_TRUE(test::Eventually([&] { return !Task().auto_ops_task_id.empty(); }));
    EXPECT_EQ(Task().company_id, company == 0 ? "" : std::to_string(company));
    EXPECT_THAT(test::Pluck(engine.api().Get(path).Ok()["sources"], "kb_id"),
                ::testing::UnorderedElementsAreArray(found))
        << company;
  }
}

TEST_F(ResearchTest, ATaskCancelledDuringDecompositionStaysFailed) {
  model.server().On("POST /chat/completions", [this](http::Request& request) {
    // Holds the reply to the splitting prompt until the test has cancelled. A promise gives out
    // its future only once, so this serves a single matching request.
    if (request.Body().value_or("").contains("研究策划")) release.get_future().wait();
    return test::ModelReply(R"(["甲"])").ToAnswer()(request);
  });
  const auto path = Start();
  // The cancel must come after the model has been asked, or it would not fall into the splitting.
  model.Call();
  EXPECT_EQ(engine.api().Post(path + "/cancel").data["status"], "cancelled");
  release.set_value();

  // That something does not happen can only be watched for a while: the late reply gets 500 ms to
  // bring the task back to life, and the expected result is that the wait fails.
  EXPECT_FALSE(test::Eventually([&] { return Task().status != "failed"; }, 500ms));
  EXPECT_EQ(Task().error_msg, "任务已手动取消");
  EXPECT_TRUE(search.Requests().empty());
}

TEST_F(ResearchTest, ATaskCancelledDuringTheWritingLeavesNoReport) {
  model.server().On("POST /chat/completions", [this](http::Request& request) {
    if (request.Body().value_or("").contains("研究分析师")) release.get_future().wait();
    return test::ModelReply("{}").ToAnswer()(request);
  });
  const auto path = Start({{"use_web_search", false}});
  // Call 1 is the second one, the writing of the report, which the handler above holds back.
  model.Call(1);
  engine.api().Post(path + "/cancel").Ok();
  release.set_value();

  EXPECT_FALSE(
      test::Eventually([&] { return MUST(engine.Rows<model::AIReport>().Exists()); }, 500ms));
  EXPECT_EQ(Task().status, "failed");
}

TEST_F(ResearchTest, ARestartFailsARunningTask) {
  // A search that gets no answer keeps the task running, so the restart meets it in the middle of
  // its work.
  search.On("/search", test::Answer::Hang());
  Start();
  search.Await();
  engine.Restart();
  EXPECT_EQ(Task().status, "failed");
  EXPECT_EQ(Task().error_msg, "服务重启，任务中断");
}

}  // namespace

}  // namespace loom::corvane::handler
