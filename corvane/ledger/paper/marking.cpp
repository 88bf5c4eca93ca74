/*
 * Brings one project's open paper positions up to date inside a single transaction. `MarkToMarket`
 * checks the input, locks the pool and hands it to a `Marking`, whose `Run` settles or marks each
 * position and adds up what they are still worth. Settling pays into the pool's cash, so equity,
 * drawdown and breaker can be derived only after the last position. The pool changes in memory and
 * is saved once near the end, while positions are saved one by one through the same transaction.
 */
#include "corvane/ledger/paper/marking.h"

#include <algorithm>
#include <ranges>

#include "base/core/text.h"
#include "corvane/ledger/paper/amounts.h"
#include "corvane/ledger/paper/book.h"
#include "corvane/model/cockpit.h"

namespace loom::corvane::paper {
namespace {

using model::CockpitAlert, model::PaperPosition, model::PaperPositionStatus;

constexpr auto kDrawdownMetric = "paper_drawdown";
constexpr Duration kAlertQuietPeriod = 24h;

// One mark of one project, inside its transaction.
class Marking {
 public:
  // Members initialise in the order of their declaration, so `book_` reads the project id before
  // `pool_` is moved out of `locked`.
  Marking(const Context& ctx, const db::Database& tx, PaperPool locked, const MarkInput& input)
      : ctx_(ctx),
        tx_(tx),
        input_(input),
        now_(input.now.IsZero() ? tx.Now() : input.now),
        book_(ctx, tx, locked.project_id),
        pool_(std::move(locked)) {}

  Result<MarkResult> Run() {
    // Must precede `Settle`, which adds to the day's realized sum: a roll afterwards would wipe
    // the gains just booked.
    pool_.RollDay(now_);
    auto positions = TRY(book_.OpenPositions().Find(), "paper: list open positions");
    // Counted before the loop, so that positions closed by this very run are not reported as
    // settled earlier.
    result_.skipped_already_settled = TRY(CountAlreadySettled(), "paper: count already settled");
    double value = 0;
    // A position settled here adds 0, because its payout is already in `pool_.cash`.
    for (PaperPosition& position : positions) value += TRY(Revalue(position));
    // Summed after the loop, so it includes what this run has just realized.
    result_.realized_pnl_total =
        Round4(TRY(book_.Positions().Sum("realized_pnl"), "paper: sum realized"));

    TRY(UpdateEquity(Round4(pool_.cash + value)));
    TRY(SavePaperPool(ctx_, tx_, pool_));
    result_.cash_after = pool_.cash;
    result_.equity = pool_.equity;
    result_.drawdown_pct = pool_.max_drawdown_pct;
    result_.circuit_broken = !pool_.circuit_breaker.empty();
    return result_;
  }

 private:
  // A repeated call no longer finds its positions among the open ones, so they are looked up by
  // the reference stored when they were closed.
  Result<int64_t> CountAlreadySettled() const {
    std::vector<std::string> refs;
    for (const PaperResolution& resolution : input_.resolutions) {
      if (!IsBlank(resolution.ref)) refs.push_back(Trim(resolution.ref));
    }
    if (refs.empty()) return 0;
    return book_.Positions(PaperPositionStatus::kClosed).Where("resolution_ref IN ?", refs).Count();
  }

  // Gives what the position is worth afterwards.
  Result<double> Revalue(PaperPosition& position) {
    // Searching from the back makes the last resolution of a market win: with payouts 0 and then 1
    // for the same token, 1 is used.
    const auto latest_first = std::views::reverse(input_.resolutions);
    const auto resolution =
        std::ranges::find(latest_first, position.condition_id, &PaperResolution::condition_id);
    if (resolution == latest_first.end()) {
      TRY(Mark(position));
      return MarketValue(position);
    }
    const auto payout = resolution->token_payouts.find(position.token_id);
    // A resolution that does not name the token leaves the position open at its former mark.
    if (payout == resolution->token_payouts.end()) {
      ++result_.skipped_no_payout;
      return MarketValue(position);
    }
    if (!resolution->ref.empty() && position.resolution_ref == resolution->ref) {
      ++result_.skipped_already_settled;
      return payout->second * position.qty;
    }
    TRY(Settle(position, *resolution, payout->second));
    return 0;
  }

  // A token with a missing or impossible price keeps its old mark. That is no error; it just goes
  // uncounted in `marked`.
  Result<void> Mark(PaperPosition& position) {
    const auto price = input_.prices.find(position.token_id);
    if (price == input_.prices.end() || !PaperPriceSane(price->second)) return {};
    position.mark_price = Round6(price->second);
    TRY(tx_.Save(ctx_, position), "paper: mark position {}", position.id);
    ++result_.marked;
    return {};
  }

  // For 100 shares bought at 0.40, a payout of 1 adds 100 to cash and (1 - 0.40) * 100 = 60 to
  // realized profit; a payout of 0 adds no cash and realizes -40. Both amounts need `qty`, so it
  // is cleared only afterwards.
  Result<void> Settle(PaperPosition& position, const PaperResolution& resolution, double payout) {
    const double realized = (payout - position.avg_price) * position.qty;
    pool_.AddCash(position.qty * payout);
    pool_.AddRealized(realized);
    // Adds to the old value, which keeps any profit that the position had realized before.
    position.realized_pnl = Round4(position.realized_pnl + realized);
    position.mark_price = Round6(payout);
    position.qty = 0;
    position.status = PaperPositionStatus::kClosed;
    position.resolution_ref = resolution.ref;
    position.settled_at = resolution.resolved_at.value_or(now_);
    TRY(tx_.Save(ctx_, position), "paper: settle position {}", position.id);
    ++result_.settled;
    return {};
  }

  Result<void> UpdateEquity(double equity) {
    const double peak = std::max(pool_.peak_equity, equity);
    // With a peak of 10000 and equity of 9100 this gives 9 percent. A peak of zero would divide by
    // zero, so it counts as no drawdown.
    const double drawdown = peak > 0 ? (peak - equity) / peak * 100 : 0;
    pool_.equity = equity;
    pool_.peak_equity = peak;
    pool_.max_drawdown_pct = Round4(drawdown);
    // The unrounded drawdown must exceed the stop: exactly 8 against a stop of 8 does not trip.
    // Testing for an empty breaker limits the alert to the mark that trips it.
    if (drawdown > pool_.drawdown_stop_pct && pool_.circuit_breaker.empty()) {
      pool_.circuit_breaker = kCircuitBreakerDrawdown;
      result_.alerted = TRY(RaiseDrawdownAlert(drawdown));
    }
    return {};
  }

  // False when a recent alert is still active.
  Result<bool> RaiseDrawdownAlert(double drawdown) const {
    const std::string project = std::to_string(pool_.project_id);
    const auto recent = tx_.From<CockpitAlert>(ctx_).Where(
        "project_id = ? AND metric = ? AND status = ? AND created_at >= ?", project,
        kDrawdownMetric, model::CockpitAlertStatus::kActive, now_ - kAlertQuietPeriod);
    // Only the alert is suppressed; the caller has already set the breaker.
    if (TRY(recent.Exists(), "paper: query drawdown alert")) return false;

    CockpitAlert alert{
        .project_id = project,
        .metric = kDrawdownMetric,
        .severity = model::AlertSeverity::kCritical,
        .message =
            fmt::format("模拟盘回撤 {:.2f}% 超过阈值 {:.2f}% ⇒ 已冻结新开仓（只读与报表不受影响）",
                        drawdown, pool_.drawdown_stop_pct),
        .detail = json::Encode({{"drawdown_pct", Round4(drawdown)},
                                {"equity", pool_.equity},
                                {"peak_equity", pool_.peak_equity},
                                {"threshold_pct", pool_.drawdown_stop_pct}}),
        .status = model::CockpitAlertStatus::kActive,
        .created_at = now_};
    TRY(tx_.Create(ctx_, alert), "paper: create cockpit alert");
    return true;
  }

  const Context& ctx_;
  const db::Database& tx_;
  const MarkInput& input_;
  const Time now_;
  const Book book_;
  PaperPool pool_;
  MarkResult result_;
};

}  // namespace

Result<MarkResult> MarkToMarket(const Context& ctx, const db::Database& db, uint64_t project_id,
                                const MarkInput& input) {
  if (project_id == 0) return Error("paper: MarkToMarket 需要 project_id");
  // One blank id refuses the whole call before a transaction starts, so nothing is settled in
  // part.
  if (std::ranges::any_of(input.resolutions, IsBlank, &PaperResolution::condition_id)) {
    return Error("paper: Resolution 缺少 condition_id（无法对齐持仓）");
  }
  return db.Transaction(ctx, [&](const db::Database& tx) -> Result<MarkResult> {
    // Locked before `Run` reads the positions, so that the cash and the positions it combines
    // belong together.
    PaperPool pool = TRY(LockPaperPool(ctx, tx, project_id));
    return Marking(ctx, tx, std::move(pool), input).Run();
  });
}

}  // namespace loom::corvane::paper
