/*
 * Takes paper orders from submission to a decision or a cancellation. Opening validates the input,
 * locks the project's pool, applies the risk rules to freshly computed equity and stores the order
 * either for review or as refused. Later changes of status go through `MoveOrder`, which updates
 * the row only if it still has the expected status, so callers that compete for one order need no
 * lock of the pool.
 */
#include "corvane/ledger/paper/orders.h"

#include "base/core/text.h"
#include "corvane/errors/errors.h"
#include "corvane/ledger/paper/amounts.h"
#include "corvane/ledger/paper/book.h"

namespace loom::corvane::paper {
namespace {

using model::PaperOrder;
using Status = model::PaperOrderStatus;

// Both ids are tested before failing, so one error can name the two together, as
// "audit_id/review_node_id".
Result<void> AssertReviewTraceable(const PaperOrderInput& input) {
  std::vector<std::string_view> missing;
  if (input.audit_id == 0) missing.emplace_back("audit_id");
  if (input.review_node_id == 0) missing.emplace_back("review_node_id");
  if (!missing.empty()) {
    return Errorf(
        "paper: 缺少审批凭据 {} —— 开单必须绑定连接器审计单与人工待办节点，否则台账面上无法证明「这笔意图被谁把关」",
        Join(missing, "/"));
  }
  if (IsBlank(input.created_by)) {
    return Error("paper: created_by 必填（提交方 Agent 身份，审批人不得与它相同）");
  }
  return {};
}

Result<void> ValidateOrderInput(const PaperOrderInput& input) {
  if (input.project_id == 0) return Error("paper: project_id 不得为 0（禁止全局共享仓位池）");
  if (IsBlank(input.order_uid)) return Error("paper: order_uid 必填（幂等键）");
  if (!IsOneOf(input.side, {Side::kBuy, Side::kSell})) {
    return Errorf("paper: side 只允许 buy/sell，当前 {}", Quote(input.side));
  }
  if (input.notional_usd <= 0) {
    return Errorf("paper: notional_usd 必须 > 0，当前 {}", FormatFloat(input.notional_usd));
  }
  // The price is a divisor in `PaperGateRule` and `OrderFrom`, so zero must be refused before
  // either runs.
  if (!PaperPriceSane(input.price)) {
    return Errorf(
        "paper: price 必须在 (0,1) 开区间（预测市场概率口径），当前 {}；价格只能来自连接器只读工具 get_price/get_order_book，不得由模型口算",
        FormatFloat(input.price));
  }
  if (IsBlank(input.condition_id) || IsBlank(input.token_id)) {
    return Error("paper: condition_id 与 token_id 必填（成交与结算都对这两枚键）");
  }
  return AssertReviewTraceable(input);
}

// The first rule that refuses the order; empty when it passes.
std::string PaperGateRule(const PaperPool& pool, const PaperOrderInput& input, Time now) {
  // The order of the tests decides which reason is stored when several apply: a tripped breaker
  // hides an expired order, and that hides the daily limit.
  if (!pool.circuit_breaker.empty()) return kCircuitBreakerDrawdown;
  // An order that expires exactly at `now` is already too late.
  if (input.expires_at && *input.expires_at <= now) return "expired_at_submit";
  // The count does not include this order yet: with a limit of 20, the order that finds 19 passes
  // and the one that finds 20 is refused.
  if (pool.day_orders >= pool.max_daily_orders) return "over_daily_order_limit";
  // Equity of 10000 at 2 percent allows 200. An order for 250 is refused, while one for 200 passes
  // even if rounding puts the limit a trifle below it.
  const double limit = pool.equity * pool.max_position_pct / 100;
  if (input.notional_usd > limit + kTolerance) {
    return fmt::format("over_position_limit:notional={:.4f}>limit={:.4f}({:.2f}% of equity={:.4f})",
                       input.notional_usd, limit, pool.max_position_pct, pool.equity);
  }
  return input.notional_usd / input.price > 0 ? "" : "non_positive_qty";
}

// The equity stored in the pool dates from its last computation, so it is rebuilt from cash and
// the stored marks: 9000 in cash and 1000 shares marked 0.50 give 9500. No new prices are fetched.
Result<double> PaperLiveEquity(const Book& book, const PaperPool& pool) {
  const auto open = book.Positions(model::PaperPositionStatus::kOpen);
  return Round4(pool.cash + TRY(open.Sum("qty * mark_price"), "paper: sum open exposure"));
}

// An empty `rule` means that the gate let the order through, and it then waits for review. The
// quantity follows from money and price: 100 dollars at 0.40 are 250 shares.
PaperOrder OrderFrom(const PaperOrderInput& input, const std::string& rule) {
  return {.project_id = input.project_id,
          .order_uid = input.order_uid,
          .condition_id = input.condition_id,
          .token_id = input.token_id,
          .category = input.category,
          .side = input.side,
          .outcome = input.outcome,
          .notional_usd = Round4(input.notional_usd),
          .qty = Round6(input.notional_usd / input.price),
          .max_loss_usd = Round4(input.max_loss_usd),
          .prob = Round6(input.price),
          .confidence = Round6(input.confidence),
          .evidence_urls = json::Encode(input.evidence_urls),
          .expires_at = input.expires_at,
          .audit_id = input.audit_id,
          .review_node_id = input.review_node_id,
          .status = rule.empty() ? Status::kPendingReview : Status::kRejectedByRule,
          .rule_reject = rule,
          .created_by = input.created_by};
}

}  // namespace

Result<PaperOrder> OpenPaperOrder(const Context& ctx, const db::Database& db,
                                  const PaperOrderInput& input) {
  // Runs before the transaction, so bad input neither takes the lock nor creates a pool.
  TRY(ValidateOrderInput(input));
  return db.Transaction(ctx, [&](const db::Database& tx) -> Result<PaperOrder> {
    PaperPool pool = TRY(LockPaperPool(ctx, tx, input.project_id));
    // Looked up under the lock: of two submissions with one uid, the second waits and then finds
    // the order of the first. Returning before the gate keeps a repeat from using up the daily
    // count or being refused by a limit reached since.
    if (auto known = TRY(FindOrderByUID(ctx, tx, input.project_id, input.order_uid))) return *known;

    const Time now = input.now.IsZero() ? db.Now() : input.now;
    // The gate reads `day_orders`, so yesterday's count has to be cleared first.
    pool.RollDay(now);
    // Has to come before the gate, whose position limit is a share of this equity.
    pool.equity = TRY(PaperLiveEquity(Book(ctx, tx, input.project_id), pool));
    PaperOrder order = OrderFrom(input, PaperGateRule(pool, input, now));
    TRY(tx.Create(ctx, order), "paper: create order");
    // Refused orders count towards the daily limit too, since the rule is not consulted here.
    ++pool.day_orders;
    TRY(SavePaperPool(ctx, tx, pool));
    return order;
  });
}

Result<std::optional<PaperOrder>> FindOrderByUID(const Context& ctx, const db::Database& db,
                                                 uint64_t project_id, std::string_view uid) {
  return TRY(Book(ctx, db, project_id).Orders().Where("order_uid = ?", uid).FirstOrNone(),
             "paper: query order by uid");
}

Result<PaperOrder> ApplyOrderDecision(const Context& ctx, const db::Database& db, uint64_t order_id,
                                      uint64_t project_id, Decision decision,
                                      std::string_view reviewer) {
  if (project_id == 0) return Error("paper: ApplyOrderDecision 需要 project_id（跨项目隔离）");
  if (IsBlank(reviewer)) return Error("paper: reviewer 必填（审批结论必须可归因到人）");
  // The lookup goes through the project's book, so another project's order id gives the same error
  // as an unknown one.
  PaperOrder order = TRY(Book(ctx, db, project_id).Orders().WhereID(order_id).First(),
                         "paper: 订单不存在或不属于该项目 id={} project={}", order_id, project_id);
  if (order.status != Status::kPendingReview) {
    return Errorf("paper: 只有 pending_review 可裁决，当前 status={}", order.status);
  }
  // Holds for rejecting as well as approving.
  if (reviewer == order.created_by) {
    return Errorf("paper: 自批被拒 —— 提交方 {} 不能裁决自己的单（三权分立）", reviewer);
  }
  // The new status is set on the copy first, because that copy is both the source of the update
  // and the result.
  order.status = decision == Decision::kApprove ? Status::kApproved : Status::kRejected;
  const bool won = TRY(MoveOrder(ctx, db, order.id, Status::kPendingReview, order.status),
                       "paper: 更新审批结论");
  // The status was read without a lock, so another decision or a cancellation may have come
  // between that read and the update.
  if (!won) return Error("paper: 审批结论未生效（并发下已被裁决），请刷新后重试");
  return order;
}

Result<PaperOrder> CancelPaperOrder(const Context& ctx, const db::Database& db, uint64_t project_id,
                                    std::string_view uid) {
  // Kept as a query because it runs twice: once to check the status, and again at the end to
  // return the row as it is after the update.
  const auto mine = Book(ctx, db, project_id).Orders().Where("order_uid = ?", uid);
  const PaperOrder order = TRY(
      mine.FirstOr(AppError(kErrNotFound, "本项目内找不到该模拟盘订单（撤单只在归属项目内生效）")));
  if (order.status != Status::kPendingReview) {
    return AppErrorf(
        kErrStateConflict,
        "仅 pending_review 可撤：当前 status={} ⇒ approved 请先处置人工待办节点，filled 请开反向卖出单，终态不可撤",
        order.status);
  }
  // The check above gives a helpful message, but only this conditional update settles who wins.
  if (!TRY(MoveOrder(ctx, db, order.id, Status::kPendingReview, Status::kCancelled))) {
    return AppError(kErrStateConflict, "撤单未命中（该单已被并发处置）：请重新查询 status 再决定");
  }
  return mine.First();
}

// Test and change happen in one update. If two callers both move an order out of pending_review,
// the first changes one row and gets true; the second matches none and gets false, which is no
// error.
Result<bool> MoveOrder(const Context& ctx, const db::Database& db, uint64_t order_id,
                       std::string_view from, std::string_view to) {
  const auto waiting = db.From<PaperOrder>(ctx).WhereID(order_id).Where("status = ?", from);
  return TRY(waiting.Update({{"status", to}})) == 1;
}

}  // namespace loom::corvane::paper
