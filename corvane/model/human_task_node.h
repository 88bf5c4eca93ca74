#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/autonomy_level.h"

namespace loom::corvane::model {

// The first three states are open; the others are final.
struct HumanNodeStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kWaitingOffline = "waiting_offline";
  static constexpr auto kEscalated = "escalated";
  static constexpr auto kDone = "done";
  static constexpr auto kRejected = "rejected";
  static constexpr auto kTimedOut = "timed_out";
};

// How sensitive the action under approval is, in rising order.
struct ApprovalChannel {
  static constexpr auto kGreen = "green";
  static constexpr auto kYellow = "yellow";
  static constexpr auto kRed = "red";
};

// A decision that a person is asked to make.
struct HumanTaskNode {
  uint64_t id = 0;
  std::string project_id;
  std::string task_id;
  std::string title;
  std::string desc;
  std::string status;           // A HumanNodeStatus.
  std::string autonomy_level;   // An AutonomyLevel.
  std::string channel;          // An ApprovalChannel.
  std::string notify_channels;  // JSON list.
  std::string email;
  std::string reply_content;
  std::string raci;  // JSON object from a letter (R, A, C, I) to a list of roles or users.
  int64_t sla = 0;   // Seconds allowed for the decision.
  std::string escalation_chain;  // JSON list of escalation steps.
  int64_t escalation_level = 0;
  std::optional<Time> escalate_at;
  bool degraded = false;
  std::string handler;
  std::optional<Time> handled_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<HumanTaskNode>& Table();
};

// A lease is revoked by a person, or recycled once it has run out.
struct LeaseStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kRevoked = "revoked";
  static constexpr auto kRecycled = "recycled";
};

// Lets an agent take an action without asking, for a limited time.
struct PermissionLease {
  uint64_t id = 0;
  std::string project_id;
  std::string task_id;
  std::string agent_id;
  std::string action;
  std::string scope;  // JSON object limiting the lease.
  Time expires_at;
  double cost_ceiling = 0;  // In yuan; 0 means none.
  std::string granted_by;
  std::string status;  // A LeaseStatus.
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<PermissionLease>& Table();
};

}  // namespace loom::corvane::model
