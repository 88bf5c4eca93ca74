#pragma once

#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// The project's schedule as its tables hold it.
// Fails only when the counters cannot be read, since a round would save zeros over them; any other
// part that cannot be read is logged and left empty.
Result<Schedule> LoadSchedule(const ProjectRows& rows);

// The tasks that a schedule may hold: all but those still being planned.
db::Query<model::AutoOpsTask> ScheduledTasks(const ProjectRows& rows);

}  // namespace loom::corvane::autoops
