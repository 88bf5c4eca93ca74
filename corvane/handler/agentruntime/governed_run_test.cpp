// What the agent organisation does to real runs, and what it learns from them.

#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/model/notification.h"
#include "testing/auto_ops/auto_ops_fixture.h"
#include "testing/basics/concurrently.h"

namespace loom::corvane::handler {
namespace {

using test::ModelReply;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

class GovernedRunTest : public test::AutoOpsFixture {
 protected:
  test::ApiAnswer Run(std::string_view goal = "g") const {
    return engine.api().Post("/agent-runs", {{"agent_id", "a"}, {"task_goal", goal}});
  }
  static ModelReply Writing(std::string_view path) {
    return ModelReply().Calling("file_write", {{"path", path}, {"content", "内容"}});
  }
  Json Trust() const { return engine.api().Get("/trust/profiles/a").Ok(); }
  std::string Status() const { return Get("/config").Ok()["status"].String(); }
};

TEST_F(GovernedRunTest, SimultaneousRunsLoseNoTrustAndReachTheirMilestoneOnce) {
  constexpr size_t kRuns = 3;
  constexpr int kWritesPerRun = 5;
  for (size_t run = 0; run < kRuns; ++run) {
    ModelReply reply("正在写入");
    for (int write = 0; write < kWritesPerRun; ++write) {
      reply = std::move(reply).Calling(
          "file_write", {{"path", fmt::format("{}-{}.txt", run, write)}, {"content", "内容"}});
    }
    llm.When(fmt::format("目标{}", run), reply);
  }
  llm.When("正在写入", "写好了");
  llm.When("系统优化专家", R"({"summary": "可以更好"})");
  test::Concurrently(kRuns, [&](size_t run) { return Run(fmt::format("目标{}", run)).Ok(); });

  const Json trust = Trust();
  EXPECT_EQ(trust["profile"]["score"], 50);
  EXPECT_EQ(trust["profile"]["trust_level"], "execute");
  EXPECT_THAT(test::Pluck(trust["audit"], "change_type"),
              ::testing::AllOf(::testing::SizeIs(15), ::testing::Each("score_up")));

  const auto reports = [&] { return engine.api().Get("/optimization/reports").Ok()["list"]; };
  ASSERT_TRUE(test::Eventually([&] { return reports().size() > 0; }));
  engine.Restart();
  EXPECT_THAT(test::Pluck(reports(), "trigger_type"), ElementsAre("auto"));
}

TEST_F(GovernedRunTest, OneFailureCostsANewAgentTheRightToWrite) {
  llm.Next(Writing("../outside.txt"));
  llm.Next(Writing("a.txt"));
  Run().Ok();

  EXPECT_EQ(Trust()["profile"]["score"], 15);
  EXPECT_EQ(Trust()["profile"]["trust_level"], "none");
  EXPECT_THAT(llm.Prompt(2), HasSubstr("操作被拦截，需要 admin_approval"));
  EXPECT_FALSE(engine.dir.Exists("work/project/a.txt"));
}

TEST_F(GovernedRunTest, AMeltdownPausesTheProjectAcrossARestartUntilTheBudgetIsRaised) {
  const auto is_running = [&] {
    return engine.Get<wiring::AutoOps>().engine.IsProjectRunning(std::string(test::kProjectID));
  };
  AddTask();
  Start();
  AwaitRound(1);
  engine.api().Put("/resource/budget", {{"daily_budget", 10}}).Ok();
  ASSERT_OK(engine.Get<wiring::AgentOrg>().governor.RecordConsumption(
      engine.ctx, {.project_id = 7, .cost = 9.5}));

  for (const char* life : {"before the restart", "after the restart"}) {
    SCOPED_TRACE(life);
    EXPECT_THAT(Run("不该开始").message, StartsWith("预算熔断"));
    EXPECT_EQ(Status(), "paused");
    EXPECT_FALSE(is_running());
    engine.Restart();
  }
  for (const auto& call : llm.Calls()) EXPECT_FALSE(call.body.contains("不该开始"));
  EXPECT_EQ(MUST(engine.Rows<model::Notification>().Where("title = '项目预算熔断'").Count()), 1);

  const Json raised = engine.api().Put("/resource/budget", {{"daily_budget", 20}}).Ok();
  EXPECT_EQ(raised["budget"]["is_meltdown"], false);
  EXPECT_EQ(Status(), "active");
  EXPECT_TRUE(is_running());
  EXPECT_EQ(Run().Ok()["status"], "completed");
}

}  // namespace
}  // namespace loom::corvane::handler
