#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/model/paper_trading.h"

namespace loom::corvane::paper {

struct Side {
  static constexpr auto kBuy = "buy";
  static constexpr auto kSell = "sell";
};

struct PaperOrderInput {
  uint64_t project_id = 0;
  std::string order_uid;
  std::string condition_id;
  std::string token_id;
  std::string category;
  std::string outcome;
  std::string side;  // A Side.
  double notional_usd = 0;
  double price = 0;
  double max_loss_usd = 0;
  double confidence = 0;
  std::vector<std::string> evidence_urls;
  std::optional<Time> expires_at;  // Tested only at submission.
  Time now;                        // Zero for the present.
  uint64_t audit_id = 0;           // The connector call that gave the price.
  uint64_t review_node_id = 0;
  std::string created_by;
};

// Stores the order for review. One that a risk rule refuses is no error: it is stored as
// "rejected_by_rule". A uid that the project has used before gives that order unchanged.
Result<model::PaperOrder> OpenPaperOrder(const Context& ctx, const db::Database& db,
                                         const PaperOrderInput& input);

Result<std::optional<model::PaperOrder>> FindOrderByUID(const Context& ctx, const db::Database& db,
                                                        uint64_t project_id, std::string_view uid);

enum class Decision { kApprove, kReject };

// Of several decisions and cancellations of one order, exactly one succeeds. Nobody decides an
// order of their own.
Result<model::PaperOrder> ApplyOrderDecision(const Context& ctx, const db::Database& db,
                                             uint64_t order_id, uint64_t project_id,
                                             Decision decision, std::string_view reviewer);

// Fails with an AppError unless the order awaits review. Its review node stays open.
Result<model::PaperOrder> CancelPaperOrder(const Context& ctx, const db::Database& db,
                                           uint64_t project_id, std::string_view uid);

// Whether this caller moved the order: false when it is no longer in the state `from`.
Result<bool> MoveOrder(const Context& ctx, const db::Database& db, uint64_t order_id,
                       std::string_view from, std::string_view to);

}  // namespace loom::corvane::paper
