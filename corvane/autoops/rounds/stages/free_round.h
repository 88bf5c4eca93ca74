#pragma once

#include "corvane/autoops/rounds/stages/round.h"

namespace loom::corvane::autoops {

// A round with nothing to do. It leaves no record and is not counted; every tenth in a row asks a
// model for new tasks.
void RunFreeRound(Round& round);

}  // namespace loom::corvane::autoops
