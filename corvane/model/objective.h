#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// An archived objective no longer counts towards a project's goal.
struct ObjectiveStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kAchieved = "achieved";
  static constexpr auto kArchived = "archived";
};

// An objective of a project, with its key results.
struct Objective {
  uint64_t id = 0;
  std::string project_id;
  uint64_t parent_id = 0;  // 0 at the top level.
  std::string title;
  std::string description;
  std::string kr;                   // JSON list of key results.
  std::string tasks;                // JSON list of linked tasks.
  std::string weights;              // JSON object.
  double escalation_threshold = 0;  // A fraction.
  std::string status;               // An ObjectiveStatus.
  double progress = 0;              // In percent.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Objective>& Table();
};

}  // namespace loom::corvane::model
