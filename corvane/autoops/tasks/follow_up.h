#pragma once

#include "base/db/database.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// Work that came up elsewhere: in a meeting, or in a research.
struct FollowUp {
  std::string name;  // Cut to the width of its column.
  std::string description;
  std::string done_when;
};

// Stores it as an agent task of ordinary priority. Pass the transaction in which its origin is
// marked, so that both happen or neither.
Result<ScheduleTask> CreateFollowUpTask(const Context& ctx, const db::Database& tx,
                                        std::string_view project_id, const FollowUp& work);

}  // namespace loom::corvane::autoops
