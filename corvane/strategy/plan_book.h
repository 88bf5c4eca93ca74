#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/model/strategy.h"

namespace loom::corvane::strategy {

// The versions of each project's plan, and their milestones. A description that people give a
// milestone is weighed against its project's room in `rows` (config::RowRoom). Thread-safe and
// cheap to copy.
class PlanBook {
 public:
  PlanBook(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}

  // ErrorKind::kNotFound when the project has none.
  Result<model::StrategyPlan> ActivePlan(const Context& ctx, std::string_view project_id) const;

  // Stores `plan` as its project's next version and archives the earlier ones, all or nothing.
  Result<void> Succeed(const Context& ctx, model::StrategyPlan& plan) const;
  Result<void> SaveRoadmap(const Context& ctx, const model::StrategyPlan& plan) const;

  // Of all the project's plans, archived ones included.
  db::Query<model::Milestone> Milestones(const Context& ctx, std::string_view project_id) const;
  // Earliest first.
  db::Query<model::Milestone> ListMilestones(const Context& ctx, std::string_view project_id,
                                             std::optional<uint64_t> plan_id) const;

  // These two answer a milestone that is missing, or another project's, with code 4000.
  Result<void> RequireMilestone(const Context& ctx, std::string_view project_id, uint64_t id) const;
  // An empty description keeps the stored one. The time of completion is never cleared. All or
  // nothing.
  Result<void> UpdateMilestone(const Context& ctx, std::string_view project_id, uint64_t id,
                               std::string_view status, std::string_view description) const;

 private:
  const db::Database db_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::strategy
