#pragma once

#include "corvane/app/wiring/phase.h"

namespace loom::corvane::app {

// Stops the loops and schedulers, those that make work before those that do it. The HTTP server
// still serves meanwhile.
void StopLoops(const wiring::Phases& phases);

// Ends all other background work, once no request can begin more. Afterwards no thread follows a
// hook from one phase into another, so the phases can be destroyed.
void StopRemainingWork(const wiring::Phases& phases);

}  // namespace loom::corvane::app
