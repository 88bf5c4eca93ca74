#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// A plan is archived when another replaces it.
struct StrategyStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kArchived = "archived";
};

// A project's strategy.
struct StrategyPlan {
  uint64_t id = 0;
  std::string project_id;
  std::string vision;
  std::string swot;     // JSON.
  std::string market;   // JSON.
  std::string roadmap;  // JSON.
  std::string status;   // A StrategyStatus.
  int64_t version = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<StrategyPlan>& Table();
};

// A milestone moves freely between these.
struct MilestoneStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kInProgress = "in_progress";
  static constexpr auto kCompleted = "completed";
  static constexpr auto kDelayed = "delayed";
  static constexpr std::array kAll = {kPending, kInProgress, kCompleted, kDelayed};
};

// A milestone of a strategy plan.
struct Milestone {
  uint64_t id = 0;
  std::string project_id;
  uint64_t strategy_id = 0;
  std::string name;
  std::string description;
  Time target_date;    // The zero time when the model gave no readable date.
  std::string status;  // A MilestoneStatus.
  std::optional<Time> completed_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Milestone>& Table();
};

}  // namespace loom::corvane::model
