// The request to stop the program: SIGINT or SIGTERM.
#pragma once

#include <string>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::os {

// From now until the process ends the two signals are noted instead of ending it, so a second one
// cannot cut a shutdown short. Writing to a closed pipe or socket becomes an ordinary error.
void CatchStopSignals();

// Catches the signals and blocks until one has come, also before this call. Gives its name
// ("interrupt" or "terminated"), or the context's error. For one caller at a time.
Result<std::string> WaitForStopSignal(const Context& ctx);

}  // namespace loom::os
