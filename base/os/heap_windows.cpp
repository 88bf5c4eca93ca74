#include "base/os/heap.h"

namespace loom::os {

void KeepHeapCompact() {}  // the system's heap returns memory by itself

void GiveBackFreeMemory() {}

}  // namespace loom::os
