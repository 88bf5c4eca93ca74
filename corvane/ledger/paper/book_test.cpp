/*
 * Exercises the paper ledger against a test database, from opening an order through decision and
 * fill to marking and settlement. The fixture's helpers chain in that order: Input prepares a
 * review node and the order's fields, Open stores the order, Approve decides it, Fill books it,
 * and Trade does the last three in one go. The expected figures start from a pool of 10000, and
 * the orders belong to one project, so each step in a test builds on the cash and positions left
 * by the steps before it.
 */
#include "corvane/ledger/paper/book.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "corvane/ledger/paper/decision_flow.h"
#include "corvane/ledger/paper/fills.h"
#include "corvane/ledger/paper/marking.h"
#include "corvane/ledger/paper/orders.h"
#include "corvane/ledger/paper/pool.h"
#include "corvane/model/cockpit.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/local_setting.h"
#include "testing/basics/assertions.h"
#include "testing/basics/concurrently.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::paper {
namespace {

using model::HumanTaskNode, model::PaperFill, model::PaperOrder;
using test::ErrorText;
using ::testing::HasSubstr;

constexpr uint64_t kProject = 7;

class PaperBook : public ::testing::Test {
 protected:
  // An order with a review node that would let it be filled.
  PaperOrderInput Input(double notional, double price = 0.4, const char* side = Side::kBuy) {
    // The counter makes each uid distinct, o1, o2 and so on. It is atomic because the concurrency
    // test calls Input from several traders at once.
    const std::string uid = fmt::format("o{}", ++orders);
    HumanTaskNode node{.project_id = "7"};
    // The node is done from the start, so a test that wants a refusal has to spoil the node or
    // leave the order undecided.
    node.status = model::HumanNodeStatus::kDone;
    node.raci = json::Encode({{"_ref_type", "paper_order"}, {"_ref_key", uid}});
    // The node has to be stored before the input is built, since its id becomes the order's
    // review_node_id.
    MUST(db.Create(ctx, node));
    return {.project_id = kProject,
            .order_uid = uid,
            .condition_id = "c",
            .token_id = "t",
            .side = side,
            .notional_usd = notional,
            .price = price,
            .audit_id = 1,
            .review_node_id = node.id,
            .created_by = "agent"};
  }
  PaperOrder Open(const PaperOrderInput& input) { return MUST(OpenPaperOrder(ctx, db, input)); }
  Result<PaperOrder> Approve(const PaperOrder& order, std::string_view reviewer = "u42") {
    return ApplyOrderDecision(ctx, db, order.id, kProject, Decision::kApprove, reviewer);
  }
  // Fills at the order's stored price, as the decision flow does, so the cash moved equals the
  // notional plus or minus the fee.
  Result<PaperFill> Fill(const PaperOrder& order, double fee = 0) {
    return FillPaperOrder(
        ctx, db,
        {.order_id = order.id, .project_id = kProject, .price = order.prob, .fee_usd = fee});
  }
  Result<PaperFill> Trade(const PaperOrderInput& input, double fee = 0) {
    return Fill(MUST(Approve(Open(input))), fee);
  }
  MarkResult Mark(const MarkInput& input) { return MUST(MarkToMarket(ctx, db, kProject, input)); }
  PaperSummary Summary() { return MUST(GetPaperSummary(ctx, db, kProject)); }

  const Context ctx = Context::Background();
  test::EngineDatabase db;
  std::atomic<int> orders = 0;
};

TEST_F(PaperBook, GatesOrdersBySizeExpiryAndDailyCount) {
  // The limit is 2 percent of an equity of 10000, so 200 still passes and 200.01 does not.
  auto first = Input(200);
  EXPECT_EQ(Open(first).status, "pending_review");
  const auto large = Open(Input(200.01));
  EXPECT_EQ(large.status, "rejected_by_rule");
  EXPECT_EQ(large.rule_reject,
            "over_position_limit:notional=200.0100>limit=200.0000(2.00% of equity=10000.0000)");
  auto late = Input(1);
  // An expiry equal to the submission time already counts as expired.
  late.expires_at = late.now = db.Now();
  EXPECT_EQ(Open(late).rule_reject, "expired_at_submit");

  // Opening the same order_uid again returns the stored order, still at 200, and does not count as
  // another one. The day's count is therefore 3, which includes the two orders rejected by rule.
  first.notional_usd = 5000;
  EXPECT_EQ(Open(first).notional_usd, 200);
  EXPECT_EQ(Summary().pool.day_orders, 3);

  while (orders < 20) EXPECT_EQ(Open(Input(1)).rule_reject, "");
  // The loop brought the day's count to 20, so this is the 21st order. A submission dated one day
  // later is counted afresh.
  EXPECT_EQ(Open(Input(1)).rule_reject, "over_daily_order_limit");
  auto tomorrow = Input(1);
  tomorrow.now = db.Now().AddDate(0, 0, 1);
  EXPECT_EQ(Open(tomorrow).rule_reject, "");

  // Missing audit and review ids are an error, unlike a broken trading rule, which stores a
  // rejected order.
  tomorrow.audit_id = tomorrow.review_node_id = 0;
  EXPECT_THAT(ErrorText(OpenPaperOrder(ctx, db, tomorrow)), HasSubstr("audit_id/review_node_id"));
}

TEST_F(PaperBook, FillsOnlyWhatAnotherPersonApprovedOnItsOwnNode) {
  const auto order = Open(Input(40));
  EXPECT_THAT(ErrorText(Fill(order)), HasSubstr("未批准不得成交"));
  EXPECT_THAT(ErrorText(Approve(order, "agent")), HasSubstr("自批被拒"));
  ASSERT_OK(Approve(order));
  EXPECT_THAT(ErrorText(Approve(order)), HasSubstr("当前 status=approved"));

  const auto node = db.From<HumanTaskNode>(ctx).WhereID(order.review_node_id);
  // Each row spoils one column of an otherwise acceptable node and names a piece of the refusal it
  // must cause. The node is restored after each row, so that the next refusal has a single cause.
  const std::tuple<const char*, const char*, const char*> spoilers[] = {
      {"project_id", "8", "跨项目审批"},
      {"status", "pending", "非 done"},
      {"handler", "agent", "自批，拒成交"},
      {"raci", R"({"_ref_type":"connector_audit","_ref_id":3})", "不是 paper_order"},
      {"raci", R"({"_ref_type":"paper_order"})", "取不到 _ref_key/_ref_id"},
      {"raci", R"({"_ref_type":"paper_order","_ref_key":"o2"})", "另一单"}};
  for (const auto& [column, value, refusal] : spoilers) {
    MUST(node.Update({{column, value}}));
    EXPECT_THAT(ErrorText(Fill(order)), HasSubstr(refusal));
    MUST(
        node.Update({{"project_id", "7"}, {"status", "done"}, {"handler", "u42"}, {"raci", "{}"}}));
  }
  // A numeric reference is compared by its digits, beyond what a double tells apart.
  MUST(db.From<PaperOrder>(ctx).WhereID(order.id).Update({{"order_uid", "9007199254740993"}}));
  // The order's uid ends in 3 and this reference in 2, yet as doubles the two numbers are equal.
  // The local copy of the order still has its old uid, which does not matter because a fill reads
  // the order again by id.
  MUST(node.Update({{"raci", R"({"_ref_type":"paper_order","_ref_id":9007199254740992})"}}));
  EXPECT_THAT(ErrorText(Fill(order)), HasSubstr("反向键=\"9007199254740992\""));
  MUST(node.Update({{"raci", R"({"_ref_type":"paper_order","_ref_id":9007199254740993})"}}));
  EXPECT_EQ(MUST(Fill(order)).qty, 100);
}

TEST_F(PaperBook, ADecisionForNoProjectSaysWhyItsIDIsNone) {
  PaperDecisionFlow flow(db);
  // The padded zero parses, so there is no parse error to report, while the last value is one more
  // than an unsigned 64-bit number can hold. No order is needed, because the project is checked
  // before the lookup.
  for (const auto& [project, reason] : std::vector<std::pair<std::string, std::string>>{
           {" 0 ", "<nil>"},
           {"", "invalid syntax"},
           {"-7", "invalid syntax"},
           {"7a", "invalid syntax"},
           {"18446744073709551616", "value out of range"}}) {
    EXPECT_EQ(ErrorText(flow.RejectPaperOrder(ctx, project, "o1", "u42", "")),
              fmt::format("paper: 拒绝腿的项目归属 {} 不是有效正整数 ID ⇒ 跨项目/无归属单据一律拒"
                          "（err={}）",
                          Quote(project), reason));
  }
}

TEST_F(PaperBook, APoolThatCannotBeWrittenGivesTheWritesOwnError) {
  MUST(db.Exec(ctx, R"(CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql
                       AS $$ BEGIN RAISE EXCEPTION 'no room for %', TG_OP; END $$)"));
  const PaperPool pool{.project_id = kProject, .initial = 500};
  // The order matters: the first round meets an empty table and so an insert, and the save that
  // ends it leaves the row that the second round updates.
  for (const char* operation : {"INSERT", "UPDATE"}) {
    MUST(db.Exec(ctx, fmt::format("CREATE TRIGGER jam BEFORE {} ON local_settings "
                                  "FOR EACH ROW EXECUTE FUNCTION refuse()",
                                  operation)));
    const std::string error = ErrorText(SavePaperPool(ctx, db, pool));
    EXPECT_THAT(error, HasSubstr(fmt::format("no room for {}", operation)));
    EXPECT_FALSE(error.starts_with("paper:")) << error;
    MUST(db.Exec(ctx, "DROP TRIGGER jam ON local_settings"));
    ASSERT_OK(SavePaperPool(ctx, db, pool));
  }
  EXPECT_EQ(MUST(LoadPaperPool(ctx, db, kProject)).initial, 500);
}

TEST_F(PaperBook, AveragesBuysAndNeverSellsShort) {
  ASSERT_OK(Trade(Input(60, 0.6)));
  // Two lots of 100 at 0.6 and 0.4 average 0.5. The fee of 1 comes off cash alone: 10000 - 60 - 40
  // - 1 = 9899.
  ASSERT_OK(Trade(Input(40, 0.4), 1));
  EXPECT_EQ(Summary().open_positions.at(0).position.avg_price, 0.5);
  EXPECT_EQ(ErrorText(Trade(Input(150, 0.6, Side::kSell))),
            "insufficient_position_qty: 卖出 250 份超过持有 200 份（模拟盘不做裸卖空）");
  EXPECT_EQ(Summary().pool.cash, 9899);

  // Sells all 200 at 0.6. The gain is (0.6 - 0.5) * 200 - 2 = 18, and cash becomes 9899 + 120 - 2
  // = 10017.
  ASSERT_OK(Trade(Input(120, 0.6, Side::kSell), 2));
  const auto summary = Summary();
  EXPECT_TRUE(summary.open_positions.empty());
  EXPECT_EQ(summary.pool.cash, 10017);
  EXPECT_EQ(summary.pool.day_realized_pnl, 18);
}

TEST_F(PaperBook, KeepsExactCashUnderSimultaneousOrdersFillsAndMarks) {
  constexpr int kTraders = 6;
  const auto fills = test::Concurrently(kTraders, [&](size_t) {
    const auto order = MUST(Approve(Open(Input(40))));
    // Two racers fill the same order while the third marks the token at its purchase price, which
    // leaves equity unchanged. Exactly one of the two fills may succeed.
    const auto filled = test::Concurrently(3, [&](size_t racer) {
      if (racer == 0) Mark({.prices = {{"t", 0.4}}});
      return racer > 0 && Fill(order).has_value();
    });
    return std::ranges::count(filled, true);
  });
  EXPECT_THAT(fills, ::testing::Each(1));
  const auto summary = Summary();
  EXPECT_EQ(summary.fills, kTraders);
  EXPECT_EQ(summary.pool.day_orders, kTraders);
  EXPECT_EQ(summary.pool.cash, 10000 - kTraders * 40);
  ASSERT_EQ(summary.open_positions.size(), 1U);
  EXPECT_EQ(summary.open_positions[0].position.qty, kTraders * 100);
  // The pool is one settings row, even when several traders first touch it at the same moment.
  EXPECT_EQ(MUST(db.From<model::LocalSetting>(ctx).Count()), 1);
}

TEST_F(PaperBook, SettlesOnce) {
  ASSERT_OK(Trade(Input(40)));
  // A price of 1 lies outside the open range for prices, so it marks nothing; only a resolution
  // can settle a position.
  EXPECT_EQ(Mark({.prices = {{"t", 1}}}).marked, 0);
  EXPECT_EQ(Mark({.resolutions = {{"c", {{"other", 1}}}}}).skipped_no_payout, 1);

  // Two resolutions name the same condition. The expected gain of (1 - 0.4) * 100 = 60 follows
  // from the later one; a payout of 0 would lose 40.
  const MarkInput resolved{.resolutions = {{"c", {{"t", 0}}}, {"c", {{"t", 1}}, {}, "0xtx"}}};
  const auto first = Mark(resolved);
  EXPECT_EQ(first.settled, 1);
  EXPECT_EQ(first.realized_pnl_total, 60);
  const auto again = Mark(resolved);
  EXPECT_EQ(again.settled, 0);
  EXPECT_EQ(again.skipped_already_settled, 1);
  EXPECT_EQ(again.cash_after, 10060);
  EXPECT_EQ(Summary().pool.peak_equity, 10060);
}

TEST_F(PaperBook, TripsTheBreakerBeyondTheStopForGood) {
  // Five orders of 200 at 0.5 buy 2000 units and leave 9000 in cash. A mark of 0.1 gives an equity
  // of 9200, and a mark of 0.05 gives 9100, which is 9 percent down.
  for (int i = 0; i < 5; ++i) ASSERT_OK(Trade(Input(200, 0.5)));
  EXPECT_FALSE(Mark({.prices = {{"t", 0.1}}}).circuit_broken);  // Exactly 8 percent.
  const auto tripped = Mark({.prices = {{"t", 0.05}}});
  EXPECT_EQ(tripped.equity, 9100);
  EXPECT_TRUE(tripped.alerted);
  // Equity is back at 10000, yet the breaker stays tripped and no second alert is raised.
  const auto recovered = Mark({.prices = {{"t", 0.5}}});
  EXPECT_TRUE(recovered.circuit_broken && !recovered.alerted);

  const auto alerts = MUST(db.From<model::CockpitAlert>(ctx).Find());
  ASSERT_EQ(alerts.size(), 1U);
  EXPECT_EQ(alerts[0].metric + " " + alerts[0].severity, "paper_drawdown critical");
  EXPECT_EQ(Open(Input(1)).rule_reject, "circuit_breaker_drawdown");
}

}  // namespace

}  // namespace loom::corvane::paper
