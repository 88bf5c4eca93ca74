#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"

namespace loom::corvane::paper {

using PricesByToken = std::map<std::string, double>;

// How a market ended.
struct PaperResolution {
  std::string condition_id;
  PricesByToken token_payouts;  // Per share.
  std::optional<Time> resolved_at;
  std::string ref;  // Names the resolution in the positions that it settles.
};

struct MarkInput {
  Time now;  // Zero for the present.
  PricesByToken prices;
  std::vector<PaperResolution> resolutions;  // Of two for one market, the later holds.
};

struct MarkResult {
  int64_t marked = 0;
  int64_t settled = 0;
  int64_t skipped_already_settled = 0;
  int64_t skipped_no_payout = 0;
  double cash_after = 0;
  double equity = 0;
  double realized_pnl_total = 0;  // Of all the project's positions.
  double drawdown_pct = 0;
  bool alerted = false;         // By this call.
  bool circuit_broken = false;  // By this call or an earlier one.
};
JSON_FIELDS(MarkResult, marked, settled, skipped_already_settled, skipped_no_payout, cash_after,
            equity, realized_pnl_total, drawdown_pct, alerted, circuit_broken);

// Settles the open positions of resolved markets, revalues the others and recomputes the pool, all
// or nothing. A drawdown beyond the pool's stop trips its breaker and raises a cockpit alert.
Result<MarkResult> MarkToMarket(const Context& ctx, const db::Database& db, uint64_t project_id,
                                const MarkInput& input);

}  // namespace loom::corvane::paper
