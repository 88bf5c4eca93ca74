#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "base/json/fields.h"

namespace loom::corvane::model {

// One participant's answer to a case.
struct AgentProposal {
  std::string agent_id;
  std::string agent_name;
  std::string proposal;
  int64_t score = 0;
  std::string priority;
  std::string rationale;
};
JSON_FIELDS(AgentProposal, agent_id, OMIT_EMPTY(agent_name), proposal, score, priority, rationale);

// Where two proposals are at odds.
struct ConflictPoint {
  std::string type;  // "contradiction", "overlapping" or "inconsistent_assumption".
  std::string description;
  std::string agent_a;
  std::string agent_b;
  std::string severity;  // "high", "medium" or "low".
};
JSON_FIELDS(ConflictPoint, type, description, agent_a, agent_b, severity);

// One participant's opinion of another's proposal.
struct ReviewEntry {
  std::string reviewer_agent_id;
  std::string target_agent_id;
  int64_t score = 0;
  std::string comment;
  bool conflict_found = false;
};
JSON_FIELDS(ReviewEntry, reviewer_agent_id, target_agent_id, score, comment, conflict_found);

// The steps of an arbitration, in order; it ends resolved or escalated.
struct CaseStatus {
  static constexpr auto kCollecting = "collecting";
  static constexpr auto kReviewing = "reviewing";
  static constexpr auto kResolving = "resolving";
  static constexpr auto kResolved = "resolved";
  static constexpr auto kEscalated = "escalated";
};

// Who has the last word on a case.
struct CaseDecider {
  static constexpr auto kCeoAgent = "ceo_agent";
  static constexpr auto kHuman = "human";
};

// A question that several agents answer independently and a model then decides.
struct ArbitrationCase {
  uint64_t id = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  std::string project_id;
  std::string topic;
  std::string status;           // A CaseStatus.
  std::string agent_proposals;  // JSON list of AgentProposal.
  std::string conflict_points;  // JSON list of ConflictPoint.
  std::string final_decision;
  std::string decided_by;       // A CaseDecider.
  std::string participant_ids;  // JSON list of agent ids.
  std::string escalation_reason;
  std::optional<Time> resolved_at;

  static const db::Table<ArbitrationCase>& Table();
};

// One participant's share in an arbitration case.
struct DecisionLog {
  uint64_t id = 0;
  Time created_at;
  uint64_t case_id = 0;
  std::string agent_id;
  std::string project_id;
  std::string original_proposal;
  std::string arbitration_result;
  bool accepted = false;
  std::string rejection_reason;
  std::string reviews;  // JSON list of ReviewEntry, written by this agent.

  static const db::Table<DecisionLog>& Table();
};

}  // namespace loom::corvane::model
