#include "base/os/scheduling.h"

#include "base/os/launch_helper/turns.h"

namespace loom::os {

void TakeShortTurns() { helper::SetTurnOfEveryThread(helper::kShortTurnNanoseconds); }

}  // namespace loom::os
