#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/ledger/paper/pool.h"
#include "corvane/model/paper_trading.h"

namespace loom::corvane::paper {

// Queries that reach one project's paper records and no other's.
class Book {
 public:
  // The filter of `Positions` that admits every status.
  static constexpr auto kAllPositions = "all";

  Book(Context ctx, db::Database db, uint64_t project_id)
      : ctx_(std::move(ctx)), db_(std::move(db)), project_id_(project_id) {}

  db::Query<model::PaperOrder> Orders() const;
  db::Query<model::PaperOrder> Orders(std::string_view status) const;
  db::Query<model::PaperFill> Fills() const;
  db::Query<model::PaperPosition> Positions(std::string_view status = kAllPositions) const;
  // Oldest first.
  db::Query<model::PaperPosition> OpenPositions() const;

 private:
  Context ctx_;
  db::Database db_;
  uint64_t project_id_;
};

bool IsPositionFilter(std::string_view status);

// At the position's last mark, unrounded.
double MarketValue(const model::PaperPosition& position);
double UnrealizedPnl(const model::PaperPosition& position);

struct PaperPositionView {
  static PaperPositionView Of(const model::PaperPosition& position);

  model::PaperPosition position;
  double unrealized_pnl = 0;
  double market_value = 0;
};
JSON_FIELDS(PaperPositionView, JSON_INLINE(position), unrealized_pnl, market_value);

struct PaperSummary {
  uint64_t project_id = 0;
  PaperPool pool;  // As stored: only a mark or an order brings its equity up to date.
  std::vector<PaperPositionView> open_positions;
  int64_t pending_orders = 0;
  int64_t filled_orders = 0;
  int64_t fills = 0;
};
JSON_FIELDS(PaperSummary, project_id, pool, open_positions, pending_orders, filled_orders, fills);

Result<PaperSummary> GetPaperSummary(const Context& ctx, const db::Database& db,
                                     uint64_t project_id);

}  // namespace loom::corvane::paper
