#pragma once

#include "corvane/autoops/rounds/stages/round.h"

namespace loom::corvane::autoops {

// After work that failed or timed out: changes how the task is run, one step for each failure in a
// row. First comes the other engine, then another agent of the post, then half the time slices. At
// the limit, or without another agent, it halts the project and fails.
Result<void> RunFailureChain(Round& round, ScheduleTask& task);

// After work that succeeded.
void ResetFailures(Round& round, ScheduleTask& task);

}  // namespace loom::corvane::autoops
