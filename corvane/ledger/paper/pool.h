#pragma once

#include <cstdint>
#include <string>

#include "base/db/database.h"
#include "base/json/json.h"

namespace loom::corvane::paper {

// The value of a tripped breaker, and the rule by which it refuses orders.
inline constexpr auto kCircuitBreakerDrawdown = "circuit_breaker_drawdown";

// A project's simulated capital in US dollars, and the limits on risking it.
struct PaperPool {
  uint64_t project_id = 0;
  double initial = 0;
  double cash = 0;
  double equity = 0;  // Cash and open positions, as last computed.
  double peak_equity = 0;
  double max_drawdown_pct = 0;  // As of the latest mark; it is no running maximum.
  std::string day_key;          // The local date of the next two.
  int64_t day_orders = 0;
  double day_realized_pnl = 0;
  double max_position_pct = 0;  // Of equity, for one order.
  int64_t max_daily_orders = 0;
  double drawdown_stop_pct = 0;
  std::string circuit_breaker;  // Once set, it stays.

  // Restarts the day's counters when `now` lies on another date.
  void RollDay(Time now);
  void AddCash(double amount);
  void AddRealized(double amount);
};
JSON_FIELDS(PaperPool, project_id, initial, cash, equity, peak_equity, max_drawdown_pct, day_key,
            day_orders, day_realized_pnl, max_position_pct, max_daily_orders, drawdown_stop_pct,
            circuit_breaker);

// For showing. The first use stores a pool with the defaults.
Result<PaperPool> LoadPaperPool(const Context& ctx, const db::Database& db, uint64_t project_id);

// For changing: the same, but nobody else gets the pool until `tx` ends. The lock also guards the
// project's positions.
Result<PaperPool> LockPaperPool(const Context& ctx, const db::Database& tx, uint64_t project_id);
Result<void> SavePaperPool(const Context& ctx, const db::Database& tx, const PaperPool& pool);

}  // namespace loom::corvane::paper
