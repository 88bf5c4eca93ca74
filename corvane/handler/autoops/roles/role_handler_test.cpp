#include "corvane/app/wiring/governance.h"
#include "corvane/model/change_log.h"
#include "corvane/model/project_config.h"
#include "corvane/model/role_version.h"
#include "corvane/model/token_billing_record.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::Pluck;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kRoles = "/projects/7/autoops/roles";
const std::string kWriter = kRoles + "/writer";

class RoleApi : public ::testing::Test {
 protected:
  RoleApi() {
    const Json run_config{{"engine", " agent "}, {"enabled_skills", Json::Array({"a", " ", 3})}};
    api.Post(kRoles, {{"name", "写手"}, {"role_key", "writer"}, {"run_config", run_config}}).Ok();
  }

  std::vector<std::string> Statuses() {
    return Pluck(api.Get(kWriter + "/versions").Ok()["list"], "status");
  }
  test::ApiAnswer Select(size_t version, bool promote = true) {
    return api.Post(kWriter + "/select-version",
                    {{"version", version}, {"promote_to_active", promote}});
  }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
  const test::ApiClient api = engine.api();
};

TEST_F(RoleApi, ListsTheProjectsWorkersDeletedOrNot) {
  EXPECT_EQ(api.Post(kRoles, {{"name", "又一个"}, {"role_key", "writer"}}).code, 5001);
  const std::string unnamed = api.Post(kRoles, {{"name", "无名"}}).Ok()["role_id"].String();
  EXPECT_THAT(unnamed, ::testing::MatchesRegex("role-[0-9a-f]{8}"));
  engine.Insert(model::Agent{.agent_id = "bare", .project_id = "7", .name = "b", .type = "worker"});
  engine.Insert(model::Agent{.agent_id = "far", .project_id = "8", .name = "f", .type = "worker"});
  engine.Insert(
      model::Agent{.agent_id = "boss", .project_id = "7", .name = "m", .type = "manager"});
  MUST(engine.Rows<model::Agent>().Where("name = '无名'").Delete());

  const Json page = api.Get(kRoles).Ok();
  EXPECT_THAT(Pluck(page["list"], "role_id"), ElementsAre("writer", unnamed, "bare"));
  EXPECT_THAT(Pluck(page["list"], "status"), ElementsAre("active", "active", "inactive"));
  EXPECT_EQ(page["total"], 3);
  // The routes of one role still want it live.
  EXPECT_EQ(api.Get(kRoles + "/" + unnamed + "/versions").code, 4000);
  EXPECT_EQ(api.Get(kRoles + "/far/versions").code, 4000);
}

TEST_F(RoleApi, OptimisesIntoACandidateThatInheritsTheSettings) {
  api.Post(kWriter + "/experiences", {{"content", "先列提纲"}}).Ok();
  model.Next(test::ModelReply("半句").ThenBreak());
  EXPECT_THAT(api.Post(kWriter + "/optimize").message, HasSubstr("角色进化 LLM 调用失败: "));
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Where("role_id = 'writer'").Count()), 1);
  EXPECT_THAT(Statuses(), ElementsAre("active"));

  model.Next(" 更好的提示词\n");
  EXPECT_EQ(api.Post(kWriter + "/optimize", {{"focus", "文风"}}).Ok()["status"], "candidate");
  EXPECT_THAT(model.Prompt(1),
              HasSubstr("优化方向: 文风\n\n当前系统提示词:\n写手\n\n历史经验:\n- 先列提纲"));
  EXPECT_EQ(Select(2).Ok()["activated"], true);
  const Json config = api.Get(kWriter + "/config").Ok()["run_config"];
  EXPECT_EQ(config["prompt"], "更好的提示词");
  EXPECT_EQ(config["engine"], "agent");
  EXPECT_EQ(config["enabled_skills"], Json::Array({"a"}));
}

TEST_F(RoleApi, AVersionKeepsTheSettingsGivenAndInheritsTheRestFromTheActiveOne) {
  const Json given{{"enabled_skills", Json::Array({"s", "t"})},
                   {"cli_args", {{"b", 1}, {"a", {{"y", 2}, {"x", 1}}}}},
                   {"kb_ids", Json::Array()},
                   {"engine", "  "}};
  const Json answer = api.Put(kWriter + "/config", given).Ok();
  std::vector<std::string> keys;
  for (const Json::Member& member : answer.members()) keys.push_back(member.key);
  EXPECT_THAT(keys, ElementsAre("role_id", "version", "status", "run_config", "active_version"));
  EXPECT_EQ(answer["active_version"], 1);
  const Json config = answer["run_config"];
  // The map's keys come in order; inside its values, as they were sent. A blank engine, and what
  // is not given, are the active version's.
  EXPECT_EQ(
      config.Encode(),
      R"({"prompt":"","enabled_skills":["s","t"],"disabled_skills":[],"output_format":"text",)"
      R"("engine":"agent","cli_args":{"a":{"y":2,"x":1},"b":1},"kb_ids":[]})");
  const auto version = MUST(engine.Rows<model::RoleVersion>().Where("version = 2").First());
  EXPECT_EQ(MUST(Json::Parse(version.cli_args)), config["cli_args"]);

  // What the next version is not given, it takes from the active one, not from the candidate.
  const Json next = api.Put(kWriter + "/config", {{"note", "n"}}).Ok()["run_config"];
  EXPECT_EQ(next["enabled_skills"], Json::Array({"a"}));
  EXPECT_EQ(next["cli_args"], Json::Object());
}

// The lists and map given are answered as their text was kept, which reads back as it is written:
// escapes, numbers and the order of keys come out as a value of them would write them.
TEST_F(RoleApi, AnswersTheListsGivenAsAValueOfThemWouldBeWritten) {
  const Json texts = Json::Array({"k\"2\\", "\xc3\xa9/\n\t\x1f", "\xf0\x9f\x98\x80", "</a>", ""});
  const Json given{{"enabled_skills", texts},
                   {"cli_args",
                    {{"z", 1.5},
                     {"big", 1e20},
                     {"n", -7},
                     {"s", "x\"y"},
                     {"l", Json::Array({1, "a", nullptr})},
                     {"o", Json::Object()}}},
                   {"kb_ids", texts}};
  const auto answer = api.Put(kWriter + "/config", given);
  const Json config = answer.Ok()["run_config"];
  EXPECT_EQ(config["enabled_skills"], texts);
  EXPECT_EQ(config["kb_ids"], texts);
  EXPECT_EQ(config["cli_args"]["l"], Json::Array({1, "a", nullptr}));
  EXPECT_THAT(answer.body, HasSubstr("\"run_config\":" + config.Encode() + ","));
  // As the version is read again once it is active.
  ASSERT_EQ(Select(2).code, 0);
  const Json kept = api.Get(kWriter + "/config").Ok()["run_config"];
  EXPECT_EQ(kept["enabled_skills"].Encode(), config["enabled_skills"].Encode());
  EXPECT_EQ(kept["kb_ids"].Encode(), config["kb_ids"].Encode());
}

TEST_F(RoleApi, KeepsNumbersDistinctAndOneVersionActiveUnderRaces) {
  const auto numbers = test::Concurrently(4, [&](size_t) {
    return api.Put(kWriter + "/config", {{"prompt", "p"}}).Ok()["version"].Int();
  });
  EXPECT_THAT(numbers, ::testing::UnorderedElementsAre(2, 3, 4, 5));
  test::Concurrently(4, [&](size_t i) { return Select(i + 2).Ok(); });
  EXPECT_EQ(std::ranges::count(Statuses(), "active"), 1);

  const auto before = Statuses();
  EXPECT_EQ(Select(99).code, 4000);
  EXPECT_EQ(Select(1, false).Ok()["activated"], false);
  EXPECT_EQ(Statuses(), before);
  EXPECT_EQ(MUST(engine.Rows<model::ChangeLog>().Where("action = 'select_version'").Count()), 1);
}

TEST_F(RoleApi, PromotingRetiresTheFirstActiveVersionAndActivatesTheGivenId) {
  using model::RoleVersion;
  const auto& roles = engine.Get<wiring::Governance>().roles;
  engine.Insert(RoleVersion{.role_id = "writer", .version = 2, .status = "active"});
  const uint64_t third =
      engine.Insert(RoleVersion{.role_id = "writer", .version = 3, .status = "candidate"}).id;

  // An id that names no version still retires the first active one, and is no error.
  MUST(roles.PromoteVersion(engine.ctx, "writer", third + 100));
  EXPECT_THAT(Statuses(), ElementsAre("candidate", "active", "retired"));
  MUST(roles.PromoteVersion(engine.ctx, "writer", third));
  EXPECT_THAT(Statuses(), ElementsAre("active", "retired", "retired"));
  EXPECT_EQ(api.Put(kWriter + "/config", {{"prompt", "p"}}).Ok()["version"], 4);
}

TEST_F(RoleApi, OpensAnOnboardingTestUnlessTheProjectSkipsThem) {
  const Json test = api.Post(kWriter + "/onboard-test").Ok();
  EXPECT_EQ(test["engine_type"], "agent");
  EXPECT_THAT(
      api.Get("/projects/7/autoops/test-runs/" + test["test_id"].String()).Ok()["goal"].String(),
      HasSubstr("「写手」"));
  MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update({{"skip_onboard_test", true}}));
  EXPECT_EQ(api.Post(kWriter + "/onboard-test").message, "已跳过上岗测试");
}

TEST_F(RoleApi, DraftsAProcedureAndShowsTheCapabilities) {
  api.Post(kWriter + "/experiences", {{"content", "一"}, {"task_id", "t"}}).Ok();
  const Json newest =
      api.Post(kWriter + "/experiences", {{"content", "二"}, {"task_id", "t"}}).Ok();
  EXPECT_EQ(api.Get(kWriter + "/experiences").Ok()["total"], 2);
  const Json sop = Json::ParseOrNull(api.Post(kWriter + "/sop-draft").Ok()["sop"].String());
  EXPECT_EQ(sop["Name"], "写手-标准作业程序");
  EXPECT_EQ(sop["SourceExpID"], newest["id"]);

  // A procedure kept with an experience is JSON text; another is the caller's mistake.
  EXPECT_EQ(api.Post(kWriter + "/experiences", {{"content", "三"}, {"sop", "{\"steps\": []}"}})
                .Ok()["sop"],
            "{\"steps\": []}");
  EXPECT_EQ(api.Post(kWriter + "/experiences", {{"content", "四"}, {"sop", "步骤一"}}).Summary(),
            "400 1002 JSON 解析失败");
  EXPECT_EQ(api.Get(kWriter + "/experiences").Ok()["total"], 3);

  const Json categories = api.Get("/projects/7/autoops/capability-graph").Ok()["categories"];
  EXPECT_THAT(Pluck(categories[4]["roles"], "role_id"), ElementsAre("manager", "general_executor"));
}

}  // namespace
}  // namespace loom::corvane::handler
