/*
 * Runs the router and the gateway in a test engine against two local model servers, one acting as
 * DeepSeek and one as GLM. A test scripts the servers' replies, makes calls, and then compares
 * three things: what the servers were sent, what the caller got and which rows were logged. Time
 * moves by the engine's clock, so breaker recovery and health checks need no real waiting.
 */
#include <gmock/gmock.h>

#include "corvane/app/wiring/model_access.h"
#include "corvane/model/llm_call_log.h"
#include "testing/engine/test_engine.h"
#include "testing/log/log_capture.h"
#include "testing/model_server/model_server.h"

namespace loom::corvane::llm {
namespace {

using test::ErrorText, test::ModelReply;
using ::testing::ElementsAre, ::testing::HasSubstr;

// The fixed text matters to the test of a broken stream, which expects its estimated token count.
// An empty task type has no default rule and so leads to the draw by weight.
ChatRequest Asking(std::string task_type) {
  return {.messages = {UserMessage("0123456789")}, .task_type = std::move(task_type)};
}

class RouterTest : public ::testing::Test {
 protected:
  // Reads the stream to its end. A failure after the start does not stop the test here; it is
  // found in the answer's `outcome`.
  Answer Ask(ChatRequest request) {
    return CollectStream(MUST(router_.StreamChat(ctx_, std::move(request))));
  }

  auto Rows() const { return engine_.Rows<model::LLMCallLog>().Order("id"); }
  // One text per attempt, oldest first, such as "glm failed", so a failover reads as a list.
  auto Outcomes() const {
    return MUST(Rows().Select("provider || ' ' || status").Scan<std::string>());
  }

  // Both servers come before the engine because its configuration is built from them; members are
  // destroyed in reverse, so the servers also outlive the engine.
  test::ModelServer deepseek_;
  test::ModelServer glm_;
  test::TestEngine engine_{
      deepseek_.AsProvider([this](config::Config& config) { glm_.Serve(config.llm.glm); })};
  Router& router_ = engine_.Get<wiring::ModelAccess>().router;
  Gateway& gateway_ = engine_.Get<wiring::ModelAccess>().gateway;
  // The run scope is what attributes calls to project "5" when nothing nearer names one.
  const Context ctx_ = engine_.ctx.With(RunScope{"5"});
};

TEST_F(RouterTest, DeliversAnAgentCallAndLogsItsCost) {
  deepseek_.Next(ModelReply::Deltas({"你", "好"})
                     .WithReasoning("嗯")
                     .Calling("a", {{"x", 1}})
                     .Calling("b", {{"y", 2}})
                     .WithUsage(Usage{1000, 500}));
  const Answer answer = Ask(Asking(TaskType::kAgentTask));

  EXPECT_EQ(answer.content + answer.reasoning_content + answer.finish_reason, "你好嗯tool_calls");
  EXPECT_EQ(Json(answer.tool_calls),
            Json(std::vector<ToolCall>{{"call_1", "function", {"a", R"({"x":1})"}},
                                       {"call_2", "function", {"b", R"({"y":2})"}}}));
  const auto call = deepseek_.Call();
  EXPECT_EQ(call.headers.Get("Authorization"), "Bearer test-model-key");
  EXPECT_EQ(call.json["thinking"]["type"], "enabled");
  EXPECT_EQ(call.json["reasoning_effort"], "max");

  EXPECT_THAT(Outcomes(), ElementsAre("deepseek success"));
  const auto row = MUST(Rows().First());
  // Not estimated, since the reply reported its own usage of 1000 and 500 tokens.
  EXPECT_EQ(std::tie(row.project_id, row.attribution_source, row.prompt_tokens, row.estimated),
            std::tuple("5", "agent_run", 1000, false));
  EXPECT_DOUBLE_EQ(row.cost, 0.006);
}

TEST_F(RouterTest, FailsOverAndRestsAProviderThatKeepsFailing) {
  glm_.Always(ModelReply::Refusal(500));
  EXPECT_EQ(Ask(Asking(TaskType::kSimpleChat)).model, "deepseek-v4-pro");
  EXPECT_THAT(Outcomes(), ElementsAre("glm failed", "deepseek success"));

  // One failure above and four here open the breaker, so the last two of these six calls skip GLM:
  // seven calls, five requests.
  for (int call = 0; call < 6; ++call) Ask(Asking(TaskType::kSimpleChat));
  EXPECT_EQ(glm_.Calls().size(), 5);
  // Naming "glm" as the model pins the call to that provider, so the open breaker leaves nothing
  // to fall back on.
  EXPECT_EQ(ErrorText(router_.StreamChat(ctx_, {.model = "glm"})),
            "all providers failed, last error: provider glm circuit breaker open");

  // Past the recovery time GLM is asked again and fails again. The totals go from 5 to 6, while
  // `consecutive_fails` reads 1 because the run of failures is counted anew.
  engine_.clock.Advance(61s);
  Ask(Asking(TaskType::kSimpleChat));
  EXPECT_EQ(Json(router_.GetProviderStats()["glm"]), Json({{"total_calls", 6},
                                                           {"total_success", 0},
                                                           {"total_failures", 6},
                                                           {"consecutive_fails", 1}}));
}

// A caller that keeps its request gets it back with its messages as they were, whichever provider
// took the call after a failover under a rule; each provider is asked with its own model.
TEST_F(RouterTest, ABorrowedRequestKeepsItsMessagesThroughAFailover) {
  deepseek_.Always(ModelReply::Refusal(500));
  ChatRequest request = Asking(TaskType::kAgentTask);
  EXPECT_EQ(CollectStream(MUST(router_.StreamChatBorrowing(ctx_, request))).model, "glm-4-flash");
  EXPECT_THAT(Outcomes(), ElementsAre("deepseek failed", "glm success"));
  EXPECT_EQ(deepseek_.Call().json["model"], "deepseek-v4-pro");
  EXPECT_EQ(deepseek_.Call().json["reasoning_effort"], "max");
  const auto sent = glm_.Call();
  EXPECT_EQ(sent.json["model"], "glm-4-flash");
  // What the rule set for DeepSeek must be undone before GLM is asked, or these members would be
  // sent along.
  EXPECT_FALSE(sent.json.Has("thinking") || sent.json.Has("reasoning_effort"));
  EXPECT_EQ(sent.json["messages"][0]["content"], "0123456789");
  ASSERT_EQ(request.messages.size(), 1U);
  EXPECT_EQ(request.messages[0].content, "0123456789");
}

TEST_F(RouterTest, RefusesBeforeAnyRequest) {
  EXPECT_EQ(ErrorText(router_.StreamChat(ctx_, {.max_tokens = 20000})),
            "max_tokens 20000 exceeds global limit 16384");
  const Canceller cancelled;
  cancelled.Cancel();
  EXPECT_TRUE(router_.StreamChat(cancelled.context(), {}).error().Is(ErrorKind::kCancelled));
  // Comes last, as a stopped router refuses whatever follows.
  router_.Stop();
  EXPECT_EQ(ErrorText(router_.StreamChat(ctx_, {})), "router is stopped");
  // Holds for the cancelled call too: it leaves no row, though a failed start would.
  EXPECT_EQ(deepseek_.Calls().size() + glm_.Calls().size() + Outcomes().size(), 0);
}

TEST_F(RouterTest, ADegradedProjectTriesTheCheaperProviderFirst) {
  // Another project's switch must not touch calls of project 5, so DeepSeek still comes first as
  // the rule for agent tasks has it.
  router_.SetProjectDegrade("6", true);
  EXPECT_EQ(Ask(Asking(TaskType::kAgentTask)).model, "deepseek-v4-pro");
  router_.SetProjectDegrade("5", true);
  EXPECT_EQ(Ask(Asking(TaskType::kAgentTask)).model, "glm-4-flash");
}

TEST_F(RouterTest, SpreadsCallsWithoutARuleByWeight) {
  // The draws are random, so the bounds are loose: of 200 calls GLM must get fewer than DeepSeek,
  // yet more than 20.
  for (int call = 0; call < 200; ++call) Ask(Asking(""));
  EXPECT_GT(deepseek_.Calls().size(), glm_.Calls().size());
  EXPECT_GT(glm_.Calls().size(), 20);
}

TEST_F(RouterTest, ACancelledOrAbandonedStreamClosesItsConnection) {
  std::atomic<int> closed = 0;
  deepseek_.server().On("/chat/completions", [&](http::Request& request) {
    auto reply = ModelReply("半句").ThenHang().ToAnswer()(request);
    // The hanging reply returns only when its connection ends, so `closed` counts connections let
    // go, not requests received.
    ++closed;
    return reply;
  });
  const Canceller caller(ctx_);
  auto stream = MUST(router_.StreamChat(caller.context(), Asking(TaskType::kAgentTask)));
  EXPECT_EQ(stream.Next().value().delta_content, "半句");
  // Cancels from another thread because Next below blocks on the hanging reply. The error then
  // arrives as one last chunk, after which the stream is at its end.
  const std::jthread canceller([&] { caller.Cancel(); });
  EXPECT_TRUE(stream.Next().value().error.value().Is(ErrorKind::kCancelled));
  EXPECT_FALSE(stream.Next());

  // The temporary stream is destroyed at the end of this statement after one chunk, which is the
  // abandoned case: nobody cancels its context.
  MUST(router_.StreamChat(ctx_, Asking(TaskType::kAgentTask))).Next();
  EXPECT_TRUE(test::Eventually([&] { return closed == 2; }));
  EXPECT_THAT(Outcomes(), ElementsAre("deepseek interrupted", "deepseek interrupted"));
}

TEST_F(RouterTest, AStreamThatBreaksOffFailsWithoutFailover) {
  deepseek_.Next(ModelReply("你好吗").ThenBreak());
  EXPECT_EQ(ErrorText(Ask(Asking(TaskType::kAgentTask)).outcome), "sse scan error: unexpected EOF");
  // No row for GLM: once a chunk could have reached the caller, a second provider would repeat the
  // answer.
  EXPECT_THAT(Outcomes(), ElementsAre("deepseek failed"));
  const auto row = MUST(Rows().First());
  // The break came before any usage was reported, so the counts are estimates: 4 for the prompt
  // "0123456789" and 2 for the three characters received.
  EXPECT_EQ(std::tie(row.prompt_tokens, row.completion_tokens, row.estimated),
            std::tuple(4, 2, true));
}

TEST_F(RouterTest, AHangingHealthCheckDoesNotFailTheNextProvider) {
  deepseek_.server().On("/chat/completions", test::Answer::Hang());
  // DeepSeek is checked first, by name, and hangs until its timeout. GLM can pass only if it gets
  // a timeout of its own rather than what is left of DeepSeek's.
  ASSERT_TRUE(engine_.clock.AdvanceUntil(5s, [&] { return !glm_.server().Requests().empty(); }));
  // The server sees the request before the health task records the result, hence the wait.
  ASSERT_TRUE(test::Eventually([&] { return router_.GetProviderStats()["glm"].total_calls > 0; }));
  EXPECT_EQ(router_.GetProviderStats()["glm"].total_failures, 0);
  EXPECT_EQ(router_.GetProviderStats()["deepseek"].total_failures, 1);
}

TEST_F(RouterTest, AttributesByRequestThenContextThenRun) {
  const auto attributed = [&](const Context& ctx, std::string project = "") {
    CollectStream(MUST(router_.StreamChat(ctx, {.project_id = std::move(project)})));
    const auto row = MUST(Rows().Find()).back();
    return fmt::format("{} {}{}", row.project_id, row.attribution_source, row.missing_reason);
  };
  // The request's own project wins over the context's 12, and is trimmed from " 7 " to "7".
  EXPECT_EQ(attributed(ctx_.With(Attribution{"12"}), " 7 "), "7 call_site");
  EXPECT_EQ(attributed(ctx_.With(Attribution{"12"})), "12 ctx_attribution");
  // A project of "0" counts as none, so the run scope's 5 is used.
  EXPECT_EQ(attributed(ctx_.With(Attribution{"0"})), "5 agent_run");
  EXPECT_EQ(attributed(WithProjectID(ctx_, "42")), "42 autoops_round");
  // `engine_.ctx` has no run scope to fall back on. The expected text begins with a space because
  // the project is empty.
  EXPECT_EQ(attributed(WithAttributionIfEmpty(engine_.ctx, {"0", "", "", "background_task"})),
            " background_task");
  EXPECT_EQ(attributed(engine_.ctx), " undeclared");
  EXPECT_EQ(router_.AttributionStats()["missing:undeclared"], 1);
}

TEST_F(RouterTest, TheGatewayBillsWhatHasAProjectAndCountsTheRest) {
  const test::LogCapture logs;
  const ChatRequest request = Asking(TaskType::kAgentTask);
  deepseek_.Next("```json\n[1, 2]\n```");
  EXPECT_THAT(MUST(gateway_.AskJson<std::vector<int>>(ctx_, {"plan"}, request)), ElementsAre(1, 2));
  deepseek_.Next(ModelReply("半").ThenBreak());
  // The payer 9 takes the bill in place of the context's project 5. A stream that breaks off is
  // still billed, and its reference is marked "est:" below.
  EXPECT_THAT(ErrorText(gateway_.Ask(ctx_, {"review", Payer{"9"}}, request)), HasSubstr("EOF"));
  // None of these has a project to bill: "chat" adds one to `unattributed`, the two agent bills
  // add two to `unattributed_agent`, and no billing row is written.
  for (const Bill& bill : {Bill{"chat"}, AgentBill("decompose"), AgentBill("decompose")})
    MUST(gateway_.Ask(engine_.ctx, bill, request));
  // Seen from project 5, "005" is the same project and "0" is none, so only "6" counts as
  // crossing.
  for (const auto* target : {"005", "0", "6"})
    gateway_.ObserveCrossProjectAttribution(ctx_, "plan", target);

  EXPECT_THAT(MUST(engine_.Rows<model::TokenBillingRecord>()
                       .Order("id")
                       .Select("project_id || ' ' || log_ref")
                       .Scan<std::string>()),
              ElementsAre("5 direct:plan", "9 est:direct:review"));
  const UnbilledCalls counts = gateway_.Counters();
  EXPECT_EQ(std::tie(counts.unattributed, counts.unattributed_agent, counts.cross_project),
            std::tuple(1, 2, 1));
  // The second "decompose" is counted but gives no second warning.
  EXPECT_EQ(logs.Count("同 purpose 仅首次告警"), 1);
}

}  // namespace
}  // namespace loom::corvane::llm
