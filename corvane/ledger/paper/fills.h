#pragma once

#include <cstdint>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/paper_trading.h"

namespace loom::corvane::paper {

struct FillInput {
  uint64_t order_id = 0;
  uint64_t project_id = 0;
  double price = 0;
  double fee_usd = 0;
  double slippage_bps = 0;  // Recorded, never applied.
  Time filled_at;           // Zero for the present.
  JsonMap snapshot;
};

// Fills the whole quantity of an approved order, at most once. The position, the fill, the order
// and the pool change together or not at all. Nothing is ever sold short.
Result<model::PaperFill> FillPaperOrder(const Context& ctx, const db::Database& db,
                                        const FillInput& input);

}  // namespace loom::corvane::paper
