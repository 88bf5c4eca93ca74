#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// An order that passes the gate rules waits for a person's review.
struct PaperOrderStatus {
  static constexpr auto kPendingReview = "pending_review";
  static constexpr auto kApproved = "approved";
  static constexpr auto kRejected = "rejected";
  static constexpr auto kRejectedByRule = "rejected_by_rule";
  static constexpr auto kFilled = "filled";
  static constexpr auto kExpired = "expired";
  static constexpr auto kCancelled = "cancelled";
};

// A simulated order on a prediction-market outcome.
struct PaperOrder {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string order_uid;  // The caller's id; placing an order is idempotent on it.
  std::string condition_id;
  std::string token_id;
  std::string category;
  std::string side;
  std::string outcome;
  double notional_usd = 0;
  double qty = 0;
  double max_loss_usd = 0;
  double prob = 0;
  double confidence = 0;
  std::string evidence_urls;  // JSON list.
  std::optional<Time> expires_at;
  uint64_t audit_id = 0;        // A ConnectorAuditLog.
  uint64_t review_node_id = 0;  // A HumanTaskNode.
  std::string status;           // A PaperOrderStatus.
  std::string rule_reject;
  std::string created_by;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<PaperOrder>& Table();
};

// The fill of a paper order.
struct PaperFill {
  uint64_t id = 0;
  uint64_t order_id = 0;
  uint64_t project_id = 0;
  uint64_t position_id = 0;
  double price = 0;  // Between 0 and 1.
  double qty = 0;
  double fee_usd = 0;
  double slippage_bps = 0;
  Time filled_at;
  std::string market_snapshot;  // JSON.
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<PaperFill>& Table();
};

// A position is closed by settlement.
struct PaperPositionStatus {
  static constexpr auto kOpen = "open";
  static constexpr auto kClosed = "closed";
};

// A simulated holding of one outcome.
struct PaperPosition {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string status;  // A PaperPositionStatus.
  std::string condition_id;
  std::string token_id;
  std::string outcome;
  double qty = 0;
  double avg_price = 0;
  double mark_price = 0;
  double realized_pnl = 0;  // In US dollars.
  std::optional<Time> settled_at;
  std::string resolution_ref;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<PaperPosition>& Table();
};

}  // namespace loom::corvane::model
