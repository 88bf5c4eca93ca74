#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The classes of tool call that the trust gate tells apart.
struct ActionType {
  static constexpr auto kRead = "read";
  static constexpr auto kWrite = "write";
  static constexpr auto kFinancial = "financial";
};

// What an agent may do unasked, in rising order.
struct TrustLevel {
  static constexpr auto kNone = "none";
  static constexpr auto kDraft = "draft";
  static constexpr auto kExecute = "execute";
  static constexpr auto kAutonomous = "autonomous";
};

// The trust that one agent has earned within one project.
struct AgentTrustProfile {
  uint64_t id = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  std::string project_id;
  std::string agent_id;
  int64_t score = 0;  // From 0 to 100.
  int64_t success_count = 0;
  int64_t failure_count = 0;
  std::optional<Time> last_error_at;
  std::string last_error_msg;
  std::optional<Time> last_success_at;
  std::string trust_level;  // A TrustLevel.
  bool pending_level_change = false;
  std::string requested_level;  // A TrustLevel.
  std::string level_change_reason;
  std::optional<Time> level_change_request_at;
  std::string notes;

  static const db::Table<AgentTrustProfile>& Table();
};

// The conditions for moving an agent from one trust level to the next.
struct TrustEscalationRule {
  uint64_t id = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  std::string project_id;
  std::string from_level;  // A TrustLevel.
  std::string to_level;    // A TrustLevel.
  int64_t min_score = 0;
  int64_t min_success_count = 0;
  bool requires_human_approval = false;
  std::string description;

  static const db::Table<TrustEscalationRule>& Table();
};

// What a trust audit entry records.
struct TrustChange {
  static constexpr auto kScoreUp = "score_up";
  static constexpr auto kScoreDown = "score_down";
  static constexpr auto kScoreChange = "score_change";
  static constexpr auto kLevelChange = "level_change";
};

// One change of an agent's trust score or level.
struct TrustAuditLog {
  uint64_t id = 0;
  Time created_at;
  std::string project_id;
  std::string agent_id;
  std::string change_type;  // A TrustChange.
  int64_t old_score = 0;
  int64_t new_score = 0;
  std::string old_level;  // A TrustLevel.
  std::string new_level;  // A TrustLevel.
  std::string reason;
  std::string related_run_id;
  std::string approved_by;

  static const db::Table<TrustAuditLog>& Table();
};

}  // namespace loom::corvane::model
