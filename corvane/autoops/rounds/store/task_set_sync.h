#pragma once

#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// Stores the tasks that `after` has added to `before`, and soft-deletes those that it has dropped
// unless that would take away most of the project's tasks. An added task whose id is taken
// elsewhere gets a new one, in the slots of `after` too.
Result<void> SyncTaskSetDiff(const ProjectRows& rows, const Schedule& before, Schedule& after);

}  // namespace loom::corvane::autoops
