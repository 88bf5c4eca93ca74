// How each type of entity is brought back to a rollback point, which holds:
//
//   "task"       the task's record as JSON
//   "budget"     {"budget_total": ..., "ai_budget": ...}; an absent one is 0
//   "schedule"   an object with the schedule under "schedule_json" or "schedule", or the schedule
//   "connector"  a reference to a connector version, or {"connector_id": ..., "version": ...}
//   "runconfig"  a reference to a role version
//
// A reference is the version row's id: a number, or an object with it under "version_id", "id" or
// "version".
#pragma once

#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::safety {

inline constexpr std::string_view kBudgetEntity = "budget";

struct Restoration {
  bool restored = false;
  std::string message;
};

// It may fail halfway, so it must be given a transaction.
using Restorer = Result<Restoration> (*)(const Context& ctx, const db::Database& tx,
                                         const model::ChangeLog& entry);

// Null for a type that cannot be rolled back.
Restorer RestorerFor(std::string_view entity_type);

}  // namespace loom::corvane::safety
