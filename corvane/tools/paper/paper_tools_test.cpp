#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/notification.h"
#include "corvane/model/paper_trading.h"
#include "corvane/model/project_config.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"
#include "testing/market/market_stand_in.h"

namespace loom::corvane::tools {
namespace {

using model::PaperOrder, model::PaperPosition;
using test::ErrorText;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

constexpr auto kCondition = "0x0000000a";

class PaperTools : public ::testing::Test {
 protected:
  PaperTools() {
    MUST(engine.Rows<model::ProjectConfig>().Where("TRUE").Update({{"owner_user_id", "42"}}));
    engine.Insert(model::AgentConnector{.agent_id = "trader", .connector_id = market.kConnectorID});
    Connect();
    market.SetPrice("0.4");
    market.On("/v2/resolutions", Json::Object());
  }
  // Looks the registry up at each call, so that after an engine restart it reaches the one then in
  // place.
  void Connect() { market.Connect(engine.Get<wiring::Connectors>().registry, engine.clock); }

  // Passes the arguments as encoded text and parses the reply, so a test also covers the parsing
  // and encoding around a handler.
  Result<Json> Call(std::string_view tool, const Json& arguments = Json::Object()) {
    const Context run = llm::WithRoundID(engine.ctx, 17).With(llm::RunScope{"7", "trader"});
    const auto& tools = engine.Get<wiring::ModelAccess>().tool_registry;
    return Json::Parse(TRY(tools.Execute(run, tool, arguments.Encode())));
  }
  // The changes are merged over a valid buy order, so each test names only what differs.
  Result<Json> Open(const Json& changes = {}) {
    Json order{
        {"condition_id", kCondition}, {"token_id", "11"}, {"side", "BUY"}, {"notional_usd", 40}};
    return Call("paper_open_order", order.Merge(changes));
  }
  // Waits until the order has the status.
  void Decide(const Json& order, bool approved, std::string_view status) {
    // The review is completed over the API, but the order follows in its own time, hence the
    // polling below. A failed ASSERT leaves only this helper, not the test that called it.
    const auto path =
        fmt::format("/projects/7/autoops/human-tasks/{}/complete", order["review_node_id"]);
    engine.api().Post(path, {{"approved", approved}, {"reply_content", "好"}}).Ok();
    const auto row = engine.Rows<PaperOrder>().WhereID(order["order_id"].Uint());
    ASSERT_TRUE(test::Eventually([&] { return MUST(row.First()).status == status; }));
  }
  Json Settle(const std::vector<Json>& rows, const Json& arguments = Json::Object()) {
    market.On("/v2/resolutions", Json{{"data", rows}});
    return MUST(Call("paper_resolve_settlement", arguments));
  }
  static Json Resolved(const Json& payouts) {
    return {{"condition_id", kCondition}, {"status", "resolved"}, {"payouts", payouts},
            {"transaction_hash", "0xtx"}, {"log_index", 3},       {"resolved_at", 1700000000}};
  }

  // Declared before the engine, so it is built first and destroyed last and outlives everything in
  // the engine that talks to it.
  test::MarketStandIn market;
  test::TestEngine engine;
};

TEST_F(PaperTools, TakesAnOrderFromIntentThroughApprovalToSettlement) {
  // A price of 0 counts as unset, so the order opens at the market's 0.4.
  const Json order = MUST(Open({{"price", 0}, {"evidence_urls", "https://a.example/1"}}));
  EXPECT_EQ(order["order_uid"], "7:round-17:1");
  EXPECT_EQ(order["status"], "pending_review");
  EXPECT_EQ(order["price"], 0.4);
  // A buyer pays what sellers ask, so a buy looks up the SELL side.
  EXPECT_EQ(market.Requests().back().target, "/price?side=SELL&token_id=11");
  EXPECT_EQ(MUST(engine.Rows<model::ConnectorAuditLog>().WhereID(order["audit_id"].Uint()).First())
                .task_id,
            "paper:7:round-17:1");
  EXPECT_THAT(MUST(engine.Rows<model::HumanTaskNode>().First()).desc,
              HasSubstr("提交方：trader\n证据链：\n  - https://a.example/1\n"));
  // The first order still awaits its review, so a second one with the same intent is refused.
  EXPECT_THAT(ErrorText(Open()), StartsWith("paper_open_order: duplicate_non_terminal_order"));

  // 40 dollars at 0.4 buy 100 shares. At a mark of 0.45 they are worth 45, which is 5 more than
  // they cost.
  Decide(order, true, "filled");
  market.SetPrice("0.45");
  EXPECT_EQ(Settle({})["marked"], 1);
  const Json held = MUST(Call("paper_list_positions"));
  EXPECT_EQ(held["positions"][0]["unrealized_pnl"], 5);
  EXPECT_EQ(held["market_value"], 45);

  // The payout of 1000000 brings in 1 per share: cash goes from 10000 - 40 = 9960 to 10060, a
  // profit of 60 or 0.6 percent.
  const Json won = Resolved({{"11", 1000000}, {"12", "0"}});
  const Json settled = Settle({won});
  EXPECT_EQ(settled["dispositions"][0]["resolution_ref"], "0xtx:3");
  // A position that is being settled needs no mark, so no price is fetched.
  EXPECT_EQ(settled["mark_calls_used"], 0);
  EXPECT_GT(settled["resolution_audit_id"].Uint(), 0U);
  // The position is no longer open, so the condition has to be named to be asked about again.
  const Json again = Settle({won}, {{"condition_ids", kCondition}});
  EXPECT_EQ(again["settled"], 0);
  EXPECT_EQ(again["skipped_already_settled"], 1);

  const Json report = MUST(Call("paper_pnl_report"));
  EXPECT_EQ(report["cash"], 10060);
  EXPECT_EQ(report["realized_pnl"], 60);
  EXPECT_EQ(report["total_pnl_pct"], 0.6);
  EXPECT_TRUE(report["marks_last_updated"].IsString());
  EXPECT_THAT(test::Pluck(report["recent_fills"], "qty"), ElementsAre("100"));
}

TEST_F(PaperTools, RefusesWhatIsNotTheAgentsToSay) {
  // Each change spoils one argument of an otherwise valid order. The last passes the argument
  // checks and fails only when the price is fetched.
  const std::pair<Json, const char*> cases[] = {
      {{{"price", 0.01}}, "参数 price 由服务端生成"},
      {{{"project_id", "8"}}, "[权限拒绝]"},
      {{{"side", "long"}}, "side 只允许 buy/sell"},
      {{{"notional_usd", "lots"}}, "当前 lots"},
      {{{"evidence_urls", "ftp://a"}}, "只接受 http/https"},
      {{{"token_id", "abc"}}, "取对手价未成功"}};
  for (const auto& [changes, refusal] : cases)
    EXPECT_THAT(ErrorText(Open(changes)), HasSubstr(refusal));
  // The price range excludes its ends, so exactly 1 is refused.
  market.SetPrice("1");
  EXPECT_THAT(ErrorText(Open()), HasSubstr("对手价 1 不在 (0,1) 开区间"));
  EXPECT_EQ(MUST(engine.Rows<model::HumanTaskNode>().Count()), 0);
}

TEST_F(PaperTools, GivesSimultaneousIntentsOneOrderAndOneNodeEach) {
  // Six calls share three tokens, two calls to each. One of each pair has to lose, which leaves
  // three orders and three nodes.
  test::Concurrently(6, [&](size_t i) { return Open({{"token_id", std::to_string(i % 3)}}); });
  EXPECT_EQ(MUST(engine.Rows<PaperOrder>().Count()), 3);
  EXPECT_EQ(MUST(engine.Rows<model::HumanTaskNode>().Count()), 3);
}

TEST_F(PaperTools, FillsNeitherARejectedOrderNorAShortSale) {
  Decide(MUST(Open()), false, "rejected");
  // The rejected order no longer blocks a new one. This sale is approved but nothing is held, so
  // it stays "approved" without a fill and a notice reports the failure.
  Decide(MUST(Open({{"side", "sell"}})), true, "approved");
  const auto notices = engine.Rows<model::Notification>().Where("title LIKE '[审批联动失败]%'");
  EXPECT_TRUE(test::Eventually([&] { return MUST(notices.Exists()); }));
  EXPECT_EQ(MUST(engine.Rows<model::PaperFill>().Count()), 0);
}

TEST_F(PaperTools, SkipsEveryResolutionThatWouldNeedAGuess) {
  const Json payouts{{"11", 1000000}};
  // The eight rows give one reason each, in their order. The ninth reason belongs to 0x0000000b,
  // which no row answers; the blank and the repeated id are dropped before the request.
  const Json result = Settle(
      {Resolved(payouts).Set("condition_id", " "), Resolved(payouts).Set("status", "proposed"),
       Resolved({}), Resolved(payouts).Set("transaction_hash", ""), Resolved({{"11", "half"}}),
       Resolved(Json::Object()), Resolved(Json::Array({1, 0})), Resolved(true)},
      {{"condition_ids", "0x0000000a, 0x0000000b,,0x0000000a"}});
  EXPECT_THAT(test::Pluck(result["dispositions"], "reason"),
              ElementsAre("response_row_without_condition_id", "not_resolved", "payouts_absent",
                          "no_resolution_ref", "payout_value_unparsable", "payouts_empty",
                          "payouts_array_shape_unsupported", "payouts_shape_unknown",
                          "not_in_resolution_response"));
}

TEST_F(PaperTools, BoundsTheCallsOfOneSettlement) {
  for (int i = 1; i <= 21; ++i) {
    engine.Insert(PaperPosition{.project_id = 7,
                                .condition_id = fmt::format("0x{:08}", i),
                                .token_id = std::to_string(i),
                                .qty = 1});
  }
  // The text "true" does not count as the boolean, so all 21 marks are skipped and no price
  // request is made.
  EXPECT_EQ(Settle({}, {{"refresh_marks", "true"}})["marks_skipped"].size(), 21U);
  const Json result = Settle({});
  EXPECT_EQ(result["conditions_queried"], 20);
  EXPECT_THAT(test::Pluck(result["marks_skipped"], "reason"),
              ElementsAre("mark_call_budget_exhausted"));
  // Only the second settlement fetched prices: 20 of the 21 tokens, up to the budget.
  EXPECT_EQ(market.Requests("/price").size(), 20U);
}

TEST_F(PaperTools, KeepsTheBreakerAcrossARestart) {
  // Five orders of 200 at 0.4 buy 2500 shares and leave 9000 in cash. At 0.04 the shares are worth
  // 100, so equity falls to 9100.
  for (int i = 1; i <= 5; ++i) {
    Decide(MUST(Open({{"token_id", std::to_string(i)}, {"notional_usd", 200}})), true, "filled");
  }
  market.SetPrice("0.04");
  EXPECT_EQ(Settle({})["drawdown_alerted"], true);
  engine.Restart();
  Connect();
  EXPECT_THAT(ErrorText(Open()), HasSubstr("rule_reject=circuit_breaker_drawdown"));
  const Json summary = engine.api().Get("/ledger/paper/summary").Ok()["summary"];
  EXPECT_EQ(summary["pool"]["cash"], 9000);
  EXPECT_EQ(summary["pool"]["equity"], 9100);
}

}  // namespace

}  // namespace loom::corvane::tools
