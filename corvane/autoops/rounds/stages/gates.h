// The checks around a round. One that does not pass has halted the project, and fails with the
// reason.
#pragma once

#include "corvane/autoops/rounds/stages/round.h"

namespace loom::corvane::autoops {

// Passes when the budget cannot be read.
Result<void> PassBudgetGate(const RoundHost& host, const ProjectRows& rows);

Result<void> CheckRoundLimit(Round& round);

// Closes and stops a project whose goal is reached. Passes when that cannot be told.
Result<void> CheckTerminateGoal(Round& round);

// After the round: whether it alone cost more than the project allows.
Result<void> CheckRoundCost(Round& round);

}  // namespace loom::corvane::autoops
