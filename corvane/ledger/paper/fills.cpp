/*
 * Books an approved order as a fill inside one transaction. FillPaperOrder validates the input,
 * and Fill then reads the order, checks its approval, locks the project's pool, and lets Trade
 * update the position and the pool in memory. The fill row, the order's move to filled and the
 * saved pool follow. An error at any step is returned from the transaction's body, so that no
 * partial booking remains.
 */
#include "corvane/ledger/paper/fills.h"

#include <optional>

#include "base/core/text.h"
#include "corvane/ledger/paper/amounts.h"
#include "corvane/ledger/paper/approval_chain.h"
#include "corvane/ledger/paper/book.h"
#include "corvane/ledger/paper/orders.h"

namespace loom::corvane::paper {
namespace {

using model::PaperFill, model::PaperOrder, model::PaperPosition;
using model::PaperOrderStatus, model::PaperPositionStatus;

// Books one fill on the position of its token and on the locked pool.
struct Trade {
  const Context& ctx;
  const db::Database& tx;
  const PaperOrder& order;
  const FillInput& fill;
  // Refers to the caller's pool. Trade changes it in memory, and Fill saves it after the order has
  // been moved.
  PaperPool& pool;

  Result<PaperPosition> UpsertPosition() {
    const auto open = Book(ctx, tx, order.project_id).OpenPositions();
    const auto held =
        TRY(open.Where("token_id = ?", order.token_id).FirstOrNone(), "paper: query position");
    // Sell adjusts cash itself, after its quantity check, so it has to branch off before the
    // purchase's debit below.
    if (order.side == Side::kSell) return Sell(held);
    if (order.side != Side::kBuy) return Errorf("paper: 未知 side {}", Quote(order.side));
    // Buying 100 at 0.4 with a fee of 1 takes 41 from cash. The fee does not enter the position's
    // average price.
    pool.AddCash(-order.qty * fill.price - fill.fee_usd);
    return held ? BuyMore(*held) : BuyFirst();
  }

  Result<PaperPosition> BuyFirst() const {
    PaperPosition position{.project_id = order.project_id,
                           .status = PaperPositionStatus::kOpen,
                           .condition_id = order.condition_id,
                           .token_id = order.token_id,
                           .outcome = order.outcome,
                           .qty = Round6(order.qty),
                           .avg_price = Round6(fill.price),
                           .mark_price = Round6(fill.price)};
    TRY(tx.Create(ctx, position), "paper: create position");
    return position;
  }

  Result<PaperPosition> BuyMore(PaperPosition position) const {
    // The new average is weighted by quantity: 100 at 0.6 plus 100 at 0.4 cost 100 for 200 units,
    // so 0.5. The cost must be taken before avg_price and qty are overwritten.
    const double cost = position.qty * position.avg_price + order.qty * fill.price;
    const double qty = position.qty + order.qty;
    position.avg_price = Round6(cost / qty);
    position.qty = Round6(qty);
    position.mark_price = Round6(fill.price);
    if (position.condition_id.empty()) position.condition_id = order.condition_id;
    TRY(tx.Save(ctx, position), "paper: update position");
    return position;
  }

  Result<PaperPosition> Sell(const std::optional<PaperPosition>& held) {
    // The tolerance keeps floating-point noise from refusing the sale of a whole holding. Having
    // no open position counts as holding 0.
    if (!held || order.qty > held->qty + kTolerance) {
      return Errorf("insufficient_position_qty: 卖出 {} 份超过持有 {} 份（模拟盘不做裸卖空）",
                    FormatFloat(order.qty), FormatFloat(held ? held->qty : 0));
    }
    PaperPosition position = *held;
    // Selling 200 bought at 0.5 for 0.6 with a fee of 2 realizes 0.1 * 200 - 2 = 18. The average
    // price stays as it is, so units that remain keep their cost.
    const double realized = (fill.price - position.avg_price) * order.qty - fill.fee_usd;
    position.qty = Round6(position.qty - order.qty);
    position.mark_price = Round6(fill.price);
    position.realized_pnl = Round4(position.realized_pnl + realized);
    // Snaps a negligible rest to exactly 0 and closes the position, so a later purchase of the
    // token starts a new one through BuyFirst.
    if (position.qty <= kTolerance) {
      position.qty = 0;
      position.status = PaperPositionStatus::kClosed;
    }
    TRY(tx.Save(ctx, position), "paper: close position");
    pool.AddCash(order.qty * fill.price - fill.fee_usd);
    pool.AddRealized(realized);
    return position;
  }
};

Result<void> ValidateFillInput(const FillInput& input) {
  if (input.order_id == 0 || input.project_id == 0) {
    return Error("paper: FillPaperOrder 需要 order_id 与 project_id");
  }
  // A NaN price is refused as well, since both of its comparisons are false.
  if (!PaperPriceSane(input.price)) {
    return Errorf("paper: 成交价 {} 非法（必须落在 (0,1)），只接受连接器返回的对手价",
                  FormatFloat(input.price));
  }
  if (input.fee_usd < 0 || input.slippage_bps < 0) {
    return Errorf("paper: fee_usd / slippage_bps 不得为负（fee={} slip={}）",
                  FormatFloat(input.fee_usd), FormatFloat(input.slippage_bps));
  }
  return {};
}

Result<PaperFill> Fill(const Context& ctx, const db::Database& tx, const FillInput& input) {
  // The order is searched within the given project, so an id from another project is reported like
  // one that does not exist.
  const auto order =
      TRY(Book(ctx, tx, input.project_id).Orders().WhereID(input.order_id).First(),
          "paper: 订单不存在或跨项目 id={} project={}", input.order_id, input.project_id);
  TRY(AssertFillable(ctx, tx, order));
  if (order.qty <= 0) return Errorf("paper: 订单 qty={} 非法", FormatFloat(order.qty));

  // Locked before the position is read. Otherwise two fills of one project could both find no
  // position and each create one, or overwrite each other's cash.
  PaperPool pool = TRY(LockPaperPool(ctx, tx, input.project_id));
  const Time filled_at = input.filled_at.IsZero() ? tx.Now() : input.filled_at;
  // Comes before the trade, so that a sale's realized result counts toward the day of filled_at.
  pool.RollDay(filled_at);
  // The inner parentheses keep the commas in the braces from splitting the macro's argument. The
  // position is booked first because the fill stores its id.
  const auto position = TRY((Trade{ctx, tx, order, input, pool}.UpsertPosition()));
  PaperFill fill{.order_id = order.id,
                 .project_id = order.project_id,
                 .position_id = position.id,
                 .price = Round6(input.price),
                 .qty = Round6(order.qty),
                 .fee_usd = Round6(input.fee_usd),
                 .slippage_bps = Round4(input.slippage_bps),
                 .filled_at = filled_at,
                 .market_snapshot = json::Encode(input.snapshot)};
  TRY(tx.Create(ctx, fill), "paper: create fill");

  // The order was read before the pool was locked, so a rival may have filled it meanwhile. The
  // move succeeds only from approved, and losing it returns an error that undoes the position and
  // fill written above.
  const bool won =
      TRY(MoveOrder(ctx, tx, order.id, PaperOrderStatus::kApproved, PaperOrderStatus::kFilled),
          "paper: mark order filled");
  if (!won) return Error("paper: 成交竞态：订单已非 approved 态，本次成交回滚");
  TRY(SavePaperPool(ctx, tx, pool));
  return fill;
}

}  // namespace

Result<PaperFill> FillPaperOrder(const Context& ctx, const db::Database& db,
                                 const FillInput& input) {
  TRY(ValidateFillInput(input));
  return db.Transaction(ctx, [&](const db::Database& tx) { return Fill(ctx, tx, input); });
}

}  // namespace loom::corvane::paper
