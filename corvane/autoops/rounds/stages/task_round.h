#pragma once

#include "corvane/autoops/rounds/stages/round.h"

namespace loom::corvane::autoops {

// Works on `task`, which is one of the round's schedule, and bills, records and judges the work.
// Work that a stop cut short is billed and recorded, but not held against the task.
Result<void> RunTaskRound(Round& round, ScheduleTask& task);

}  // namespace loom::corvane::autoops
