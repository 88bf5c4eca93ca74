#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/autoops/accounting/objectives/okr.h"
#include "corvane/config/row_room.h"
#include "corvane/model/objective.h"

namespace loom::corvane::autoops {

struct ObjectiveUpsertRequest {
  uint64_t parent_id = 0;  // 0 for a root.
  std::string title;
  std::string description;
  std::vector<KeyResult> kr;
  std::vector<std::string> tasks;        // Not part of the JSON form.
  std::optional<IntentWeights> weights;  // Absent: all alike.
  double escalation_threshold = 0;       // Held between 0 and 1; 0 means the default.
};
JSON_FIELDS(ObjectiveUpsertRequest, parent_id, title, description, kr, weights,
            escalation_threshold);

// Keeps the tree of what a project is for. An objective is written once: its progress and status
// follow from the key results that it is created with. What an objective keeps is weighed against
// its project's room in `rows` (config::RowRoom), and one past it is refused. Thread-safe.
class ObjectiveManager {
 public:
  ObjectiveManager(db::Database db, const config::RowRoom& rows)
      : db_(std::move(db)), rows_(rows) {}

  // The request's texts move on into the objective.
  Result<model::Objective> CreateObjective(const Context& ctx, std::string_view project_id,
                                           ObjectiveUpsertRequest request) const;

  // By parent, then by id. An empty status is any. An objective may carry long texts, so a list
  // reads the rows one at a time.
  db::Query<model::Objective> ListObjectives(const Context& ctx, std::string_view project_id,
                                             std::string_view status) const;

 private:
  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::autoops
