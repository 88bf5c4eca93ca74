// From the sub-tasks of a model's plan to tasks of the schedule.
#pragma once

#include <string>

#include "corvane/agent/runtime/decompose/decomposer.h"
#include "corvane/autoops/schedule.h"
#include "corvane/autoops/tasks/roster.h"

namespace loom::corvane::autoops {

// Never without a name.
ScheduleTask ScheduleTaskFromSubTask(const agent::SubTaskDef& sub_task);

// The least-loaded worker of the post that the sub-task names, whose load then grows by one. Empty
// when it names none of the roster.
std::string AssignSubTask(const agent::SubTaskDef& sub_task, const agent::RoleLibrary& roles,
                          const Roster& workers, LoadMap& load);

}  // namespace loom::corvane::autoops
