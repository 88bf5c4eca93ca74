/*
 * Drives the bridge inside a whole test engine, with loopback servers in place of the chat service
 * and the model. Most setups bind a robot connector to agent "wang" of project 7 and then call its
 * tool, through an agent run or straight through a handler. The results are read from three
 * places: the requests that reached the robot, the newest audit row, and the approval nodes.
 */
#include <gmock/gmock.h>

#include "corvane/app/wiring/connector_tools.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/agent.h"
#include "corvane/model/project_config.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/log/log_capture.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::tools {
namespace {

using ::testing::AllOf, ::testing::HasSubstr, ::testing::Not;
using Call = model::ConnectorAuditLog;

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    robot.On("*", Json{{"errcode", 0}});
    engine.Insert(model::Agent{.agent_id = "wang", .project_id = "7", .name = "小王"});
    // The owner set here is the reviewer that the approving test later expects as "u42".
    MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update({{"owner_user_id", "42"}}));
  }

  // Gives the name under which the agent sees the robot's tool.
  std::string BindRobot(std::string_view permission, const std::string& scope = "") {
    // Goes through the API rather than inserting a row, so that the connector is set up as a live
    // one; the binding is then added directly. Each call makes a new connector, so a test can bind
    // several to the same agent.
    const Json body{{"name", "群"},
                    {"type", "im"},
                    {"provider", "dingtalk"},
                    {"permission", permission},
                    {"config", {{"webhook_url", robot.url("/robot")}}}};
    const std::string id = engine.api().Post("/connectors", body).Ok()["connector_id"].String();
    engine.Insert(model::AgentConnector{.agent_id = "wang", .connector_id = id, .scope = scope});
    return ConnectorToolName(id, "send_message");
  }
  ConnectorBridge& bridge() { return engine.Get<wiring::ConnectorTools>().bridge; }
  agent::ConnectorTools Resolve() {
    return MUST(bridge().ResolveAgentTools(engine.ctx, "wang", "7"));
  }
  Call LastCall() { return MUST(engine.Rows<Call>().Order("id DESC").First()); }

  // Runs the agent, whose model calls the tool once, and gives the node that this opens.
  model::HumanTaskNode RunAgent(const std::string& tool) {
    // The api_key is there to be redacted: the tests look for it in the node's text.
    model.Next(test::ModelReply().Calling(tool, {{"text", "hi"}, {"api_key", "hunter22"}}));
    auto& runs = engine.Get<wiring::AgentRuns>().manager;
    MUST(runs.RunForeground(engine.ctx, {.agent_id = "wang", .task_goal = "发", .project_id = 7})
             .outcome);
    return MUST(engine.Rows<model::HumanTaskNode>().Order("id DESC").First());
  }
  void Decide(const model::HumanTaskNode& node, bool approved, std::string_view ending) {
    engine.api()
        .Post(fmt::format("/projects/7/autoops/human-tasks/{}/complete", node.id),
              {{"approved", approved}, {"reply_content", "好"}})
        .Ok();
    // The write may finish after the API has answered, so the audit status is awaited instead of
    // read once.
    EXPECT_TRUE(test::Eventually([&] { return LastCall().status == ending; }));
  }

  test::LoopbackServer robot;
  test::ModelServer model;
  // Declared last because it is built from the model server, and so destroyed first, while both
  // servers still exist.
  test::TestEngine engine{model.AsProvider(test::TestEngine::AllowLoopback)};
};

TEST_F(BridgeTest, AnAgentsWriteWaitsForThePersonsDecision) {
  const std::string tool = BindRobot("write_review");
  const auto node = RunAgent(tool);
  // The prompt that follows the tool call carries the bridge's answer, which shows that the model
  // was told the write is waiting.
  EXPECT_THAT(model.Prompt(1), HasSubstr(R"("need_review":true)"));
  EXPECT_EQ(Json::ParseOrNull(node.raci)["_node_type"], "authorization");
  EXPECT_THAT(node.desc, AllOf(HasSubstr(R"("api_key":"***")"), Not(HasSubstr("hunter22"))));
  Decide(node, /*approved=*/false, "rejected");
  // Checked before the second run, so that the single request counted below can only come from the
  // approved write.
  EXPECT_TRUE(robot.Requests().empty());

  Decide(RunAgent(tool), /*approved=*/true, "executed");
  EXPECT_EQ(robot.Requests().size(), 1);
  EXPECT_EQ(LastCall().reviewer_id, "u42");
  // One node for each run: deciding on a node opens no further one.
  EXPECT_EQ(MUST(engine.Rows<model::HumanTaskNode>().Count()), 2);
}

// The node's id is offered to the knowledge review endpoint, which must refuse it; otherwise a
// held write could be settled without the approval path.
TEST_F(BridgeTest, AHeldWriteCannotBeReleasedAsKnowledge) {
  const auto node = RunAgent(BindRobot("write_review"));
  EXPECT_EQ(engine.api().Post(fmt::format("/knowledge/review/{}/confirm", node.id)).code, 4000);
  engine.Stop();
  EXPECT_EQ(LastCall().status, "pending");
  EXPECT_TRUE(robot.Requests().empty());
}

TEST_F(BridgeTest, OfTwoOppositeDecisionsOnlyTheWinnerReachesTheService) {
  const auto node = RunAgent(BindRobot("write_review"));
  const std::string nodes = "/projects/7/autoops/human-tasks";
  const std::string path = fmt::format("{}/{}", nodes, node.id);
  // A second node with the same title but a harmless description must not replace the text that
  // the reviewer of the first one reads.
  engine.api().Post(nodes, {{"title", node.title}, {"desc", "无害"}}).Ok();
  EXPECT_EQ(engine.api().Get(path).Ok()["desc"], node.desc);

  // Call 0 approves and call 1 rejects. Codes of {0, 3001} mean that approval won: status
  // "executed" and one request. Codes of {3001, 0} mean "rejected" and no request.
  const auto codes = test::Concurrently(2, [&](size_t i) {
    return engine.api().Post(path + "/complete", {{"approved", i == 0}}).code;
  });
  ASSERT_THAT(codes, ::testing::UnorderedElementsAre(0, 3001));
  // Stopping the engine first lets the checks read a settled state, so a late write from the
  // losing decision would show.
  engine.Stop();
  const bool approved = codes[0] == 0;
  EXPECT_EQ(LastCall().status, approved ? "executed" : "rejected");
  EXPECT_EQ(robot.Requests().size(), approved ? 1 : 0);
}

TEST_F(BridgeTest, AnAgentSeesOnlyWhatItsBindingsAllowInItsOwnProject) {
  // Three connectors with the same tool, told apart by scope: free text allows it, a whitelist
  // naming another tool hides it, and an unclosed JSON array hides it. Only the first remains.
  const std::string described = BindRobot("read", "只用于周报");
  BindRobot("read", "other_tool");
  BindRobot("read", R"(["send_message")");
  const test::LogCapture logs;
  const auto tools = Resolve();
  // Free text restricts nothing and broken JSON hides the tools; both are worth a warning.
  EXPECT_EQ(logs.Count("connector visibility: agent scope not parseable as tool whitelist"), 2);
  ASSERT_EQ(tools.definitions.size(), 1);
  EXPECT_EQ(tools.definitions[0].function.name, described);
  EXPECT_THAT(test::ErrorText(bridge().ResolveAgentTools(engine.ctx, "wang", "8")),
              HasSubstr("拒绝跨项目注入"));
  // Project "0" counts as no project, so the result is empty, whereas the foreign project "8"
  // above is an error.
  EXPECT_TRUE(MUST(bridge().ResolveAgentTools(engine.ctx, "wang", "0")).handlers.empty());
}

TEST_F(BridgeTest, EveryCallIsCheckedAgainstTheBindingAsItIsThen) {
  const std::string tool = BindRobot("write_auto", R"({"max_calls": 2})");
  // The handler is resolved once and used to the end, so each later refusal must come from the
  // check at call time.
  const auto handler = Resolve().handlers.at(tool);
  const auto call_as = [&](const std::string& agent_id) {
    return test::ErrorText(
        handler(engine.ctx.With(llm::RunScope{"7", agent_id}), R"({"text": "t"})"));
  };
  // These two calls use up max_calls; the third is refused with 2/2, and the robot's count stays
  // at 2 through all the refusals below.
  EXPECT_EQ(call_as("wang") + call_as("wang"), "<no error><no error>");
  EXPECT_THAT(call_as("wang"), HasSubstr("agent max calls reached (2/2)"));
  EXPECT_THAT(call_as("li"), HasSubstr("agent not authorized to this connector"));
  MUST(engine.Rows<model::AgentConnector>().Where("TRUE").Update({{"scope", "{broken"}}));
  const test::LogCapture logs;
  EXPECT_THAT(call_as("wang"), HasSubstr("（step 3）：scope json object parse failed"));
  EXPECT_EQ(logs.Count("connector permission: agent scope not parseable as tool whitelist"), 1);
  EXPECT_EQ(robot.Requests().size(), 2);
}

TEST_F(BridgeTest, AWriteThatNobodyCanBeAskedAboutSaysSo) {
  const std::string tool = BindRobot("write_review");
  auto& shared = engine.Get<wiring::ModelAccess>().tool_registry;
  ASSERT_FALSE(shared.Get(tool));
  ASSERT_OK(bridge().RegisterAllConnectorTools(engine.ctx));

  // engine.ctx names no running agent or project, so the agent comes from the arguments and the
  // submission stops at no_project_scope. Execute still succeeds, and the reason is kept in the
  // audit row's note.
  const Json answer =
      Json::ParseOrNull(MUST(shared.Execute(engine.ctx, tool, R"({"_agent_id": "li"})")));
  EXPECT_EQ(answer["need_review"], false);
  EXPECT_EQ(LastCall().agent_id, "li");
  EXPECT_THAT(LastCall().review_note,
              HasSubstr("review_node_failed: 审批待办创建失败：no_project_scope"));
  bridge().UnregisterConnectorTools(LastCall().connector_id);
  EXPECT_FALSE(shared.Get(tool));
}

}  // namespace
}  // namespace loom::corvane::tools
