#include <gmock/gmock.h>

#include "corvane/agent/runtime/runs/connector_tool_source.h"
#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/model/token_billing_record.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/engine/test_engine.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::handler {
namespace {

using test::ModelReply;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::Not;

class AgentRunTest : public ::testing::Test {
 protected:
  void Configure(model::AgentConfig config) {
    config.config_id = "c";
    config.agent_id = "a";
    config.enabled = true;
    if (!config.project_id) config.project_id = "7";
    engine.Insert(config);
  }

  test::ApiAnswer Run(const char* mode = "") {
    return engine.api().Post("/agent-runs",
                             {{"agent_id", "a"}, {"task_goal", "g"}, {"trigger_mode", mode}});
  }

  static ModelReply Writing(std::string tool = "file_write") {
    return ModelReply().Calling(std::move(tool), {{"path", "a.txt"}, {"content", "内容"}});
  }

  test::ModelServer model;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AsHost)};
};

TEST_F(AgentRunTest, AToolCallIsRunAndAnswered) {
  const test::DashboardViewer viewer(engine.Get<wiring::Core>().hub);
  model.Next(Writing());
  model.Next("写好了");
  const Json run = Run().Ok();

  EXPECT_EQ(engine.dir.Read("work/project/a.txt"), "内容");
  EXPECT_EQ(model.Call(1).json["messages"][3]["tool_call_id"], "call_1");
  EXPECT_EQ(run["status"], "completed");
  EXPECT_EQ(run["input_tokens"], 200);
  EXPECT_EQ(viewer.Await("agent_run_started")["data"]["task_id"], run["run_id"]);
  EXPECT_EQ(viewer.Await("agent_run_completed")["data"]["output"],
            (Json{{"summary", "写好了"}, {"tool_calls", 1}}));
}

TEST_F(AgentRunTest, EndlessToolCallsStopAfterFiftySteps) {
  model.Always(ModelReply().Calling("file_list", {{"dir", "."}}));
  EXPECT_EQ(Run().Ok()["result"], "达到最大迭代次数上限（50），未生成最终回复");
  EXPECT_EQ(model.Calls().size(), 50U);
}

TEST_F(AgentRunTest, CompressionKeepsEveryResultWithItsCall) {
  Configure({.max_token_limit = 10});
  model.Next(ModelReply().Calling("get_a"));
  model.Next(ModelReply().Calling("get_b").Calling("get_c").Calling("get_d").Calling("get_e"));
  model.Next("摘要");
  Run().Ok();

  EXPECT_THAT(model.Prompt(2), HasSubstr("工具调用: get_a("));
  EXPECT_THAT(model.Prompt(3), HasSubstr("<context_summary>\n摘要\n</context_summary>"));
  EXPECT_THAT(test::Pluck(model.Call(3).json["messages"], "role"),
              ElementsAre("system", "user", "assistant", "tool", "tool", "tool", "tool"));
  const Json bill =
      MUST(engine.Rows<model::TokenBillingRecord>().Where("project_id = '7'").First());
  EXPECT_THAT(bill.Encode(), HasSubstr("direct:context_compress"));
}

TEST_F(AgentRunTest, AToolOutsideTheWhitelistIsNeitherOfferedNorRun) {
  Configure({.tools = R"(["connector_x"])"});
  model.Next(Writing());
  Run().Ok();

  EXPECT_EQ(model.Call().json["tools"].size(), 0U);
  EXPECT_THAT(model.Prompt(1), HasSubstr(R"(tool "file_write" not registered)"));
  EXPECT_FALSE(engine.dir.Exists("work/project/a.txt"));
}

TEST_F(AgentRunTest, ConnectorToolsPassTheSameWhitelist) {
  struct Connectors final : agent::ConnectorToolSource {
    Result<agent::ConnectorTools> ResolveAgentTools(const Context&, std::string_view agent_id,
                                                    std::string_view project_id) override {
      agent::ConnectorTools tools;
      for (const char* name : {"connector_x", "connector_y"}) {
        tools.definitions.push_back({.function = {.name = name}});
        tools.handlers[name] = [sent = fmt::format("{}@{}", agent_id, project_id)](
                                   const Context&, std::string_view) { return sent; };
      }
      return tools;
    }
  } connectors;
  engine.Get<wiring::AgentRuns>().manager.SetConnectorToolSource(connectors);
  Configure({.tools = R"(["connector_x"])"});
  model.Next(ModelReply().Calling("connector_x").Calling("connector_y"));
  Run().Ok();

  EXPECT_EQ(model.Call().json["tools"].size(), 1U);
  EXPECT_THAT(model.Prompt(1), HasSubstr("a@7\ntool execution error: tool \"connector_y\""));
}

TEST_F(AgentRunTest, WritingNeedsAProjectAndSpendingNeedsTrust) {
  model.Next(Writing("pay_invoice"));
  Run().Ok();
  EXPECT_THAT(model.Prompt(1), HasSubstr("[信任检查阻止]"));

  model.Next(Writing());
  EXPECT_OK(engine.Get<wiring::AgentRuns>().manager.Run(engine.ctx, {.task_goal = "g"}).outcome);
  EXPECT_THAT(model.Prompt(3), HasSubstr("[权限拒绝]"));
}

TEST_F(AgentRunTest, AnotherProjectsConfigurationIsIgnored) {
  Configure({.system_prompt = "别人的提示", .project_id = "8"});
  Run().Ok();
  EXPECT_THAT(model.Prompt(), Not(HasSubstr("别人的提示")));
}

TEST_F(AgentRunTest, NamingAnotherProjectsAgentDoesNotOccupyIt) {
  Configure({.auto_start = true, .project_id = "8"});
  engine.Restart();
  const auto status = [&] { return engine.api({.project_id = "8"}).Get("/agents/status").Ok(); };
  const Json before = status();
  ASSERT_EQ(before[0]["status"], "idle");

  Run().Ok();
  EXPECT_EQ(status(), before);
  model.Next(ModelReply("…").ThenHang());
  Run("background").Ok();
  model.Call(1);
  EXPECT_EQ(status(), before);
}

TEST_F(AgentRunTest, OnlyItsProjectSeesAndStopsABackgroundRunWhichKeepsItsTokens) {
  Configure({.auto_start = true});
  engine.Restart();
  const auto api = engine.api();
  const auto other = engine.api({.project_id = "8"});
  model.Next(Writing());
  model.Next(ModelReply("…").ThenHang());
  const std::string path = "/agent-runs/" + Run("background").Ok()["run_id"].String();
  model.Call(1);

  EXPECT_EQ(api.Get("/agents/status").Ok()[0]["status"], "busy");
  EXPECT_EQ(other.Get("/agents/status").Ok().size(), 0U);
  EXPECT_EQ(other.Get("/agent-runs").Ok().size(), 0U);
  EXPECT_EQ(other.Get(path).code, 4000);
  EXPECT_EQ(other.Post(path + "/stop").code, 5000);

  api.Post(path + "/stop").Ok();
  ASSERT_TRUE(
      test::Eventually([&] { return api.Get("/agents/status").Ok()[0]["status"] == "idle"; }));
  const Json run = api.Get("/agent-runs").Ok()[0];
  EXPECT_EQ(run["status"], "failed");
  EXPECT_EQ(run["input_tokens"], 100);
}

TEST_F(AgentRunTest, AnAgentStaysBusyWithItsNewerRun) {
  Configure({.auto_start = true});
  engine.Restart();
  auto& coordinator = engine.Get<wiring::AgentRuns>().coordinator;
  const auto state = [&] {
    const auto found = MUST(coordinator.GetAgentStatus("a"));
    return found.status + " " + found.current_run;
  };
  {
    ScopeExit older = coordinator.KeepBusy("a", "r1");
    const ScopeExit newer = coordinator.KeepBusy("a", "r2");
    older = ScopeExit();  // The older run ends first.
    EXPECT_EQ(state(), "busy r2");
  }
  EXPECT_EQ(state(), "idle ");
  EXPECT_EQ(test::ErrorText(coordinator.GetAgentStatus("b")), "agent b not found");
}

TEST_F(AgentRunTest, ACrashAndARestartBothLeaveFailedRuns) {
  engine.Get<wiring::ModelAccess>().tool_registry.Register(
      "get_boom", "", Json::Object(), [](const Context&, std::string_view) -> Result<std::string> {
        throw std::runtime_error("x");
      });
  model.Next(ModelReply().Calling("get_boom"));
  const std::string path = "/agent-runs/" + Run("cron").Ok()["run_id"].String();
  EXPECT_TRUE(test::Eventually(
      [&] { return engine.api().Get(path).Ok()["error"] == "后台运行 panic: x"; }));

  engine.Stop();
  for (const auto* status : {"pending", "running", "completed"}) {
    engine.Insert(model::AgentRun{.run_id = status, .status = status});
  }
  engine.Start();
  const auto swept =
      engine.Rows<model::AgentRun>().Where("status = 'failed' AND error = '进程重启中断'");
  EXPECT_THAT(MUST(swept.Order("id").Pluck<std::string>("run_id")),
              ElementsAre("pending", "running"));
}

}  // namespace
}  // namespace loom::corvane::handler
