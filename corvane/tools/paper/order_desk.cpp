/*
 * Opens paper orders that wait for a person's approval. Under a lock on the project, Open refuses
 * a duplicate, numbers the order, fetches a counter price from the market feed, creates the review
 * node and only then stores the order. The order uid links these steps: it is the trace of the
 * price read, the reference key of the review node and the key of the order. Submit checks that
 * the stored order is the intended one before a receipt is made from it.
 */
#include "corvane/tools/paper/order_desk.h"

#include <algorithm>

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/connector/market/read_tools.h"
#include "corvane/ledger/paper/amounts.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/tools/paper/market_feed.h"
#include "corvane/tools/paper/resources.h"
#include "corvane/tools/workspace/run_scope.h"

namespace loom::corvane::tools {
namespace {

using connector::market::BookSide;
using corvane::paper::OpenPaperOrder, corvane::paper::PaperOrderInput,
    corvane::paper::PaperPriceSane;
using corvane::paper::Side;
using model::PaperOrder;
using Status = model::PaperOrderStatus;

// Leaves 64 - 6 = 58 bytes, so the uid fits whole into the trace key of its price read. A uid that
// was cut there could share its key with another order.
constexpr size_t kMaxUidBytes = kMaxTraceKeyBytes - kPaperTracePrefix.size();
constexpr size_t kMaxRoundRefChars = 16;
constexpr size_t kMaxLabelChars = 64;
constexpr size_t kTitleOutcomeChars = 40;

// A sale meets the best buyers, so it is priced at the bid; any other side is priced at the ask.
std::string_view CounterSide(std::string_view side) {
  return side == Side::kSell ? BookSide::kBid : BookSide::kAsk;
}

// Live means pending review or approved. Orders in other states do not block a new one, nor does
// an order for the same token on the other side.
Result<void> AssertNoLiveOrder(const PaperCall& call, const OrderIntent& intent) {
  const auto orders = call.book().Orders().Where(
      "token_id = ? AND side = ? AND status IN ?", intent.token_id, intent.side,
      std::vector<std::string>{Status::kPendingReview, Status::kApproved});
  const auto live = TRY(orders.Order("id DESC").FirstOrNone(), "查非终态在途单失败");
  if (!live) return {};
  return Errorf(
      "duplicate_non_terminal_order —— 项目 {} 在 token_id={} 方向 {} 已有非终态单（order_uid={}，id={}，status={}），先裁决或作废它再开新单",
      call.project, intent.token_id, intent.side, live->order_uid, live->id, live->status);
}

// Orders are numbered within their round, or outside rounds within the UTC day.
std::string PaperRoundRef(const PaperCall& call) {
  const uint64_t round = llm::RoundIDFromCtx(call.ctx);
  // Uses the database's clock, as the order's own times do.
  if (round == 0) return call.db.Now().Format("%Y%m%d", Zone::Utc());
  return CutChars(fmt::format("round-{}", round), kMaxRoundRefChars);
}

// Takes the highest number used under the prefix and adds one. For project 7 in round 12 with
// orders 1 and 4, the next uid is "7:round-12:5"; the gap is not filled. Two callers could get the
// same number, so the project lock must be held until the order is stored.
Result<std::string> NextOrderUID(const PaperCall& call) {
  const std::string prefix = fmt::format("{}:{}:", call.project, PaperRoundRef(call));
  const auto orders = call.db.From<PaperOrder>(call.ctx).Where("order_uid LIKE ?", prefix + "%");
  uint64_t last = 0;
  for (const auto& uid : TRY(orders.Pluck<std::string>("order_uid"), "查既有 order_uid 失败")) {
    // Compared as numbers, since as text "9" would rank above "10". A suffix that does not parse
    // counts as 0.
    last = std::max(last, ParseUint(TrimPrefix(uid, prefix)).value_or(0));
  }
  std::string uid = prefix + std::to_string(last + 1);
  if (uid.size() <= kMaxUidBytes) return uid;
  return Errorf("order_uid {} 超出追踪键可用长度（{} > {}）", Quote(uid), uid.size(), kMaxUidBytes);
}

// All of the order but its review node.
Result<PaperOrderInput> PriceIntent(const PaperCall& call, const OrderIntent& intent,
                                    const MarketFeed& feed) {
  // The uid comes before the price because the price read is traced under it.
  const std::string uid = TRY(NextOrderUID(call));
  const auto price = TRY(feed.FetchCounterPrice(intent.token_id, CounterSide(intent.side), uid));
  // The feed does not check the range, so it happens here, before a review node exists. The error
  // names the audit row, so the refused price can still be traced.
  if (!PaperPriceSane(price.value)) {
    return Errorf("连接器返回的对手价 {} 不在 (0,1) 开区间 ⇒ 拒建单（审计单 #{} 已留痕）",
                  FormatFloat(price.value), price.audit_id);
  }
  // Read once, so that the expiry lies exactly one lifetime after the order's own time.
  const Time now = call.db.Now();
  // A buyer can lose at most what is paid, so buying for 25 dollars records a maximum loss of 25;
  // a sale records 0.
  return PaperOrderInput{.project_id = call.project,
                         .order_uid = uid,
                         .condition_id = intent.condition_id,
                         .token_id = intent.token_id,
                         .category = CutChars(intent.category, kMaxLabelChars),
                         .outcome = CutChars(intent.outcome, kMaxLabelChars),
                         .side = intent.side,
                         .notional_usd = intent.notional_usd,
                         .price = price.value,
                         .max_loss_usd = intent.side == Side::kBuy ? intent.notional_usd : 0,
                         .confidence = intent.confidence,
                         .evidence_urls = intent.evidence_urls,
                         .expires_at = now + intent.lifetime,
                         .now = now,
                         .audit_id = price.audit_id,
                         .created_by = ScopedOperator(call.ctx, "paper-tool")};
}

// Fills the text that the approver reads. It names the connector, the book side and the audit row,
// so the price can be checked at its source. The expiry is dereferenced, so the order must have
// one, as PriceIntent ensures. A price of 0.5 is shown as 0.500000.
std::string ReviewCard(const PaperOrderInput& order, std::string_view outcome,
                       std::string_view connector_id) {
  const std::string evidence =
      order.evidence_urls.empty() ? "（无）" : "\n  - " + Join(order.evidence_urls, "\n  - ");
  return Render(paper::resources::kReviewCard,
                {{"order_uid", order.order_uid},
                 {"project", std::to_string(order.project_id)},
                 {"side", order.side},
                 {"outcome", outcome},
                 {"condition_id", order.condition_id},
                 {"token_id", order.token_id},
                 {"notional", fmt::format("{:.4f}", order.notional_usd)},
                 {"price", fmt::format("{:.6f}", order.price)},
                 {"connector", connector_id},
                 {"counter_side", CounterSide(order.side)},
                 {"audit_id", std::to_string(order.audit_id)},
                 {"max_loss", fmt::format("{:.4f}", order.max_loss_usd)},
                 {"expires_at", order.expires_at->Rfc3339()},
                 {"created_by", order.created_by},
                 {"evidence", evidence}});
}

// A refusal leaves the review node behind, for a person to void.
Result<PaperOrder> Submit(const PaperCall& call, const PaperOrderInput& input) {
  // The order can fail to open in three ways: with an error, with another order found under the
  // same uid, or with a stored order that a rule rejected. The comparison comes before the status
  // test, since otherwise the status of someone else's order would be taken for this one's.
  const uint64_t node = input.review_node_id;
  const std::string& uid = input.order_uid;
  auto order = OpenPaperOrder(call.ctx, call.db, input);
  if (!order) {
    log::Error("paper: 开单失败但审批待办已建 ⇒ 需人工作废该待办（孤儿节点）",
               {{"error", order.error()}, {"review_node_id", node}, {"order_uid", uid}});
    return order.error().Wrap("开单失败（人工待办节点 #{} 已建，需人工作废）", node);
  }
  // Only another process on the same database can have taken the uid meanwhile.
  if (order->token_id != input.token_id || order->side != input.side) {
    log::Error("paper: order_uid 撞车（并发同刻生成同键），本次意图未落库",
               {{"project_id", call.project},
                {"order_uid", uid},
                {"got_token", order->token_id},
                {"want_token", input.token_id}});
    return Errorf(
        "order_uid {} 撞车（回读到的单 token_id={} side={} 与本次意图不符）⇒ 本次未开成，请重试",
        uid, order->token_id, order->side);
  }
  // The rejected order stays stored as a record but is returned as an error, so Open gives no
  // receipt for it.
  if (order->status == Status::kRejectedByRule) {
    log::Error("paper: 开单被风控闸拒（单已落库留痕）", {{"project_id", call.project},
                                                         {"order_uid", uid},
                                                         {"rule_reject", order->rule_reject},
                                                         {"review_node_id", node}});
    return Errorf(
        "被风控闸拒 rule_reject={}（order_uid={} 已落 paper_orders 留痕，人工待办节点 #{} 请一并作废）",
        order->rule_reject, uid, node);
  }
  return order;
}

// Built from the stored order rather than from the input, so the model sees what was kept,
// including the quantity, which the input does not have. The price is the order's prob field.
Json Receipt(const PaperOrder& order, std::string_view connector_id) {
  return {
      {"order_id", order.id},
      {"order_uid", order.order_uid},
      {"status", order.status},
      {"side", order.side},
      {"condition_id", order.condition_id},
      {"token_id", order.token_id},
      {"notional_usd", order.notional_usd},
      {"qty", order.qty},
      {"max_loss_usd", order.max_loss_usd},
      {"expires_at", order.expires_at},
      {"created_by", order.created_by},
      {"review_node_id", order.review_node_id},
      {"audit_id", order.audit_id},
      {"price", order.prob},
      {"price_source",
       fmt::format("connector:{}:get_price(side={})", connector_id, CounterSide(order.side))},
      {"note",
       "已提交待人工审批，尚未成交：成交要求该审批节点 done 且 raci._ref_key 指回本 order_uid，且模拟盘不动真实账本、不占项目预算。"}};
}

}  // namespace

// The order of steps keeps refusals cheap: whatever can fail without leaving a trace for people
// comes before the review node.
Result<Json> OrderDesk::Open(const PaperCall& call) {
  const auto intent = TRY(OrderIntent::Read(call.arguments));
  // Held until Open returns. It covers the duplicate check, the numbering and the storing, so
  // within this process two calls for one project cannot both pass the check or take the same uid.
  const auto turn = TRY(projects_.Lock(call.ctx, std::to_string(call.project)));
  TRY(AssertNoLiveOrder(call, intent));
  const auto feed = MarketFeed::Find(call, registry_);
  if (!feed) {
    return Errorf(
        "没有 active 的 {} 连接器实例 ⇒ 取不到真实对手价（价格只能来自连接器只读工具，R9），拒绝开单",
        MarketFeed::kProvider);
  }
  auto input = TRY(PriceIntent(call, intent, *feed));
  // The node must come first, because the order stores its id. An intent without an outcome shows
  // its token id in the title instead.
  input.review_node_id = TRY(CreateReviewNode(
      call, input, FirstNonEmpty({intent.outcome, intent.token_id}), feed->connector_id()));
  return Receipt(TRY(Submit(call, input)), feed->connector_id());
}

Result<uint64_t> OrderDesk::CreateReviewNode(const PaperCall& call, const PaperOrderInput& order,
                                             const std::string& outcome,
                                             const std::string& connector_id) {
  // The reference type and key point from the node back to the order, and the order's
  // review_node_id points to the node. The key must be the full uid, since execution compares the
  // two.
  const autoops::CreateNodeRequest request{
      .project_id = call.project_text,
      .task_id = llm::RunScopeFrom(call.ctx).task_id,
      .node_type = autoops::NodeType::kAuthorization,
      .title = fmt::format("模拟盘开仓待批：{} {}（{}）", order.side,
                           CutChars(outcome, kTitleOutcomeChars), order.order_uid),
      .description = ReviewCard(order, outcome, connector_id),
      .action = "paper_open_order",
      .raci = autoops::OwnerOrAdminApproves(),
      .autonomy_level = "L2",
      .round_id = llm::RoundIDFromCtx(call.ctx),
      .ref_type = autoops::NodeRefType::kPaperOrder,
      .ref_key = order.order_uid};
  const auto node = TRY(nodes_.CreateNode(call.ctx, request), "创建模拟盘审批待办失败");
  // CreateNode can succeed without giving a node. That is treated as a failure here, so no order
  // is stored that nobody has been asked to approve.
  if (node) return node->id;
  return Error(
      "审批待办未落成（CreateNode 返回空节点，L0 跳过或未回 ID）⇒ 没有把关人就不允许存在待批单，本次不开单");
}

}  // namespace loom::corvane::tools
