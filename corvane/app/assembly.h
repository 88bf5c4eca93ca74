#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/app/wiring/phase.h"

namespace loom::corvane::app {

// Adds every phase that follows `core`, in the order in which they are built and started.
void Assemble(wiring::Phases& phases, wiring::Core& core);

}  // namespace loom::corvane::app
