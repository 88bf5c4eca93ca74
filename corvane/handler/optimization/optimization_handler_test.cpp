#include <atomic>

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "corvane/app/wiring/optimization.h"
#include "corvane/model/agent_config.h"
#include "corvane/model/role_version.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/token_billing_record.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/engine/test_engine.h"
#include "testing/log/log_capture.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using model::RoleVersion, model::Skill;
using ::testing::ElementsAre, ::testing::HasSubstr;

constexpr auto kAdvice = R"(```json
{"summary": "可以更好", "optimized_prompts": {"a": "新提示"}, "suggestions": [
  {"target_type": "prompt", "target_id": "cfg-a", "optimized_content": "新提示"},
  {"target_type": "skill", "target_id": "s", "optimized_content": "{}", "auto_applicable": true},
  {"target_type": "tool", "target_id": "t", "optimized_content": "x", "auto_applicable": true}]}
``` 以上。)";

class OptimizationApi : public ::testing::Test {
 protected:
  OptimizationApi() { model.Always(kAdvice); }

  model::AgentRun AddRun(const std::string& agent_id) {
    return engine.Insert(model::AgentRun{
        .run_id = crypto::NewUuid(), .agent_id = agent_id, .task_id = "t", .status = "completed"});
  }
  void FinishRuns(const std::string& agent_id, int count) {
    std::vector<model::AgentRun> runs;
    for (int run = 0; run < count; ++run) runs.push_back(AddRun(agent_id));
    for (const auto& run : runs) engine.Get<wiring::Optimization>().manager.OnAgentRunComplete(run);
  }
  void AddSkillOfAgent() {
    engine.Insert(Skill{.skill_id = "s", .version = 1, .name = "写作", .definition = R"({"v":1})"});
    engine.Insert(model::AgentSkill{.agent_id = "a", .skill_id = "s", .version = 1});
  }
  test::ApiAnswer Check(const std::string& type, const std::string& id) {
    return engine.api().Post("/optimization/regular/check",
                             {{"target_type", type}, {"target_id", id}});
  }
  Json Reports() { return engine.api().Get("/optimization/reports").Ok()["list"]; }
  bool AwaitReports(size_t count) {
    return test::Eventually([&] {
      return Reports().size() >= count &&
             engine.api().Get("/optimization/deep/status").Ok()["optimizing"] == false;
    });
  }

  std::atomic<bool> released = false;
  test::ModelServer model;
  test::TestEngine engine{model.AsProvider()};
};

TEST_F(OptimizationApi, AMilestoneIsUsedOnceEvenAcrossARestart) {
  FinishRuns("a", 3);
  ASSERT_TRUE(AwaitReports(1));
  EXPECT_EQ(Reports()[0]["trigger_type"], "auto");
  EXPECT_EQ(Reports()[0]["optimized_prompt"], "新提示");
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().Count()), 0);

  engine.Restart();
  // The skill is checked after its agent, so its report shows that the agent's check is over.
  AddSkillOfAgent();
  FinishRuns("a", 1);
  ASSERT_TRUE(AwaitReports(2));
  EXPECT_THAT(test::Pluck(Reports(), "target_id"), ElementsAre("s", "a"));
  EXPECT_THAT(model.Prompt(1), HasSubstr("## 当前 Skill 定义\n```json\n"));
}

TEST_F(OptimizationApi, WhileOneRunsRequestsAreRefusedAndMilestonesWait) {
  const test::LogCapture logs;
  model.server().On("POST *", [this](http::Request& request) {
    EXPECT_TRUE(test::Eventually([&] { return released.load(); }));
    return test::ModelReply(kAdvice).ToAnswer()(request);
  });
  FinishRuns("a", 3);
  model.Call(0);

  EXPECT_EQ(engine.api().Post("/optimization/deep/trigger").Summary(),
            "500 5000 another optimization is already running");
  FinishRuns("b", 3);
  EXPECT_TRUE(test::Eventually([&] { return logs.Contains("regular optimization deferred"); }));

  released = true;
  ASSERT_TRUE(AwaitReports(2));
  EXPECT_THAT(test::Pluck(Reports(), "target_id"), ElementsAre("b", "a"));
}

TEST_F(OptimizationApi, AppliedSuggestionsBecomeDrafts) {
  AddSkillOfAgent();
  AddRun("a");
  engine.Insert(model::AgentTaskLog{.task_id = "t", .level = "error", .message = "超时"});
  engine.Insert(model::AgentConfig{.config_id = "cfg-a", .agent_id = "a", .system_prompt = "旧"});
  const auto active = engine.Insert(RoleVersion{.role_id = "a", .version = 4, .kb_ids = "[1]"});
  engine.Insert(RoleVersion{.role_id = "a", .version = 6, .status = "retired"});
  const test::DashboardViewer viewer(engine.Get<wiring::Core>().hub);
  const std::string path =
      "/optimization/reports/" + Check("agent", "a").Ok()["report_id"].String();
  EXPECT_THAT(model.Prompt(0),
              HasSubstr("System Prompt\n```\n旧\n```\n\n## 最近运行日志摘要\n- 超时\n"));
  EXPECT_EQ(MUST(engine.Rows<model::TokenBillingRecord>().First()).project_id, "7");
  const auto apply = [&](int index) {
    return engine.api().Post(path + "/apply", {{"suggestion_index", index}, {"applied_by", "u1"}});
  };

  EXPECT_EQ(apply(0).message, "建议已应用");
  const auto draft = MUST(engine.Rows<RoleVersion>().Where("status = 'candidate'").First());
  EXPECT_EQ(std::tuple(draft.version, draft.parent_id, draft.prompt, draft.kb_ids),
            std::tuple(7, active.id, "新提示", "[1]"));
  EXPECT_EQ(MUST(engine.Rows<RoleVersion>().WhereID(active.id).First()).status, "active");
  EXPECT_EQ(viewer.Await("optimization_draft_pending")["data"]["status"], "waiting_approval");

  apply(1).Ok();
  EXPECT_EQ(MUST(engine.Rows<Skill>().Where("version = 2").First()).status, "draft");
  EXPECT_EQ(MUST(engine.Rows<model::AgentSkill>().First()).version, 1);
  EXPECT_EQ(apply(2).message, "apply suggestion: unsupported target_type: tool");
  EXPECT_EQ(apply(3).message, "invalid suggestion index: 3");

  engine.api().Post(path + "/feedback", {{"is_effective", true}}).Ok();
  const Json report = engine.api().Get(path).Ok();
  EXPECT_EQ(report["applied_by"], "u42");
  EXPECT_EQ(report["is_effective"], true);
}

TEST_F(OptimizationApi, ProseIsNoAdviceAndMissingAdviceIsNull) {
  model.Next("建议如下 {}");
  EXPECT_THAT(Check("agent", "a").message,
              ::testing::StartsWith("optimization engine: parse result: parse JSON"));
  model.Next("```json{}```");
  const Json report = Check("agent", "a").Ok();
  EXPECT_EQ(report["suggestions"], "null");
  const std::string path = "/optimization/reports/" + report["report_id"].String() + "/apply";
  EXPECT_EQ(engine.api().Post(path, {{"suggestion_index", 0}}).message,
            "invalid suggestion index: 0");
}

TEST_F(OptimizationApi, ADeepOptimizationNeedsDataAndRunsOnSchedule) {
  AddSkillOfAgent();
  engine.Insert(Skill{.skill_id = "p",
                      .version = 1,
                      .name = "校对",
                      .category = "文字",
                      .notes = Repeat("注", 100000)});
  AddRun("a");
  EXPECT_EQ(engine.api().Post("/optimization/deep/trigger").message,
            "insufficient data: 1 runs (min: 50)");
  const Json deep{{"enabled", true},
                  {"cron_expr", "0 3 * * *"},
                  {"depth", "deep"},
                  {"max_cost", 0.0001},
                  {"auto_apply", true}};
  engine.api().Put("/optimization/settings", {{"deep", deep}}).Ok();
  engine.Restart();

  const auto reports = engine.Rows<model::OptimizationReport>();
  engine.clock.Advance(24h);
  ASSERT_TRUE(test::Eventually([&] { return MUST(engine.Rows<model::AgentRunStats>().Exists()); }));

  const auto report = MUST(reports.First());
  EXPECT_EQ(std::tuple(report.trigger_type, report.run_count, report.applied_by),
            std::tuple("scheduled", 1, "system"));
  EXPECT_EQ(report.stats_window_start, report.stats_window_end->AddDate(0, 0, -180));
  EXPECT_THAT(model.Prompt(0), HasSubstr("- 写作 (v1, ): \n- 校对 (v1, 文字): " + Repeat("注", 33) +
                                         "...\n\n## 任务要求（优化深度: light）"));
  EXPECT_EQ(MUST(engine.Rows<Skill>().Count()), 3);
  EXPECT_EQ(MUST(engine.Rows<RoleVersion>().Count()), 0);
}

TEST(OptimizationHost, LeavesAProjectsRowAlone) {
  test::TestEngine engine(test::TestEngine::AsHost);
  engine.Insert(model::LocalSetting{.project_id = 7, .key = "agent_optimization", .value = "{}"});
  engine.Restart();
  EXPECT_EQ(engine.api().Get("/optimization/settings").Ok()["regular"]["enabled"], true);

  engine.api().Put("/optimization/settings", {{"notification_enabled", true}}).Ok();

  EXPECT_EQ(MUST(engine.Rows<model::LocalSetting>().Where("project_id = 7").First()).value, "{}");
  EXPECT_EQ(engine.api().Get("/optimization/stats/summary").Ok()["total_runs"], 0);
}

}  // namespace
}  // namespace loom::corvane::handler
