#include "base/os/scheduling.h"

namespace loom::os {

// Confined children exist only on POSIX hosts.
void TakeShortTurns() {}

}  // namespace loom::os
