/*
 * Builds the project-scoped queries over paper orders, fills and positions, and assembles a
 * project's summary from them. The Book methods return queries that have not run yet, which
 * callers narrow further and finish with Find, First or Count. GetPaperSummary joins those results
 * with the stored pool and values the open positions at their last mark.
 */
#include "corvane/ledger/paper/book.h"

#include "base/core/text.h"
#include "corvane/ledger/paper/amounts.h"

namespace loom::corvane::paper {

using model::PaperFill, model::PaperOrder, model::PaperPosition;
using model::PaperOrderStatus, model::PaperPositionStatus;

db::Query<PaperOrder> Book::Orders() const {
  return db_.From<PaperOrder>(ctx_).Where("project_id = ?", project_id_);
}

db::Query<PaperOrder> Book::Orders(std::string_view status) const {
  return Orders().Where("status = ?", status);
}

db::Query<PaperFill> Book::Fills() const {
  return db_.From<PaperFill>(ctx_).Where("project_id = ?", project_id_);
}

db::Query<PaperPosition> Book::Positions(std::string_view status) const {
  return db_.From<PaperPosition>(ctx_)
      .Where("project_id = ?", project_id_)
      .WhereIf(status != kAllPositions, "status = ?", status);
}

// A fill narrows this by token to find the holding it adds to or sells from, so a closed position
// is left as it was.
db::Query<PaperPosition> Book::OpenPositions() const {
  return Positions(PaperPositionStatus::kOpen).Order("id ASC");
}

bool IsPositionFilter(std::string_view status) {
  return IsOneOf(status,
                 {PaperPositionStatus::kOpen, PaperPositionStatus::kClosed, Book::kAllPositions});
}

double MarketValue(const PaperPosition& position) { return position.qty * position.mark_price; }

// With 100 held at an average of 0.4 and a mark of 0.5 this gives 10. Purchase fees are not in it:
// they come off the pool's cash and leave avg_price alone.
double UnrealizedPnl(const PaperPosition& position) {
  return (position.mark_price - position.avg_price) * position.qty;
}

PaperPositionView PaperPositionView::Of(const PaperPosition& position) {
  return {position, Round4(UnrealizedPnl(position)), Round4(MarketValue(position))};
}

Result<PaperSummary> GetPaperSummary(const Context& ctx, const db::Database& db,
                                     uint64_t project_id) {
  // Zero is what an unset id holds, so it is refused before a query runs.
  if (project_id == 0) return Error("paper: GetPaperSummary 需要 project_id");
  const Book book(ctx, db, project_id);
  PaperSummary summary{.project_id = project_id};
  summary.pool = TRY(LoadPaperPool(ctx, db, project_id));
  for (const auto& position : TRY(book.OpenPositions().Find(), "paper: list positions")) {
    summary.open_positions.push_back(PaperPositionView::Of(position));
  }
  summary.pending_orders =
      TRY(book.Orders(PaperOrderStatus::kPendingReview).Count(), "paper: count pending");
  summary.filled_orders =
      TRY(book.Orders(PaperOrderStatus::kFilled).Count(), "paper: count filled");
  summary.fills = TRY(book.Fills().Count(), "paper: count fills");
  return summary;
}

}  // namespace loom::corvane::paper
