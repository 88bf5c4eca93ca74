#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// An agent's place in the organisation.
struct AgentType {
  static constexpr auto kManager = "manager";
  static constexpr auto kWorker = "worker";
};

// A retired agent is inactive, which frees its name.
struct AgentStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kPaused = "paused";
  static constexpr auto kInactive = "inactive";
};

// A member of a project's organisation.
struct Agent {
  uint64_t id = 0;
  std::string agent_id;
  std::string project_id;
  std::string company_id;
  std::string name;  // Unique among a project's live agents that are not inactive.
  std::string role;
  std::string type;  // An AgentType.
  std::string parent_agent_id;
  std::string owner_id;
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;
  std::string capabilities;  // JSON object.
  std::string constraints;   // JSON object.
  std::string permissions;   // JSON list.
  std::string status;        // An AgentStatus.
  std::string metadata;      // JSON object.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  // What its texts keep in the database, as its project's room weighs them.
  uint64_t TextBytes() const;

  static const db::Table<Agent>& Table();
};

// How one agent did on one task.
struct AgentPerformance {
  uint64_t id = 0;
  std::string agent_id;
  std::string task_id;
  std::string assignment_path;
  double quality_score = 0;
  int64_t duration = 0;
  std::string rework_reason;
  int64_t rework_count = 0;
  std::string user_feedback;
  int64_t user_rating = 0;
  Time created_at;

  static const db::Table<AgentPerformance>& Table();
};

}  // namespace loom::corvane::model
