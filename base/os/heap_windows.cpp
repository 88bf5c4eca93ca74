#include "base/os/heap.h"

namespace loom::os {

void KeepHeapCompact() {}  // the system's heap returns memory by itself

void GiveBackFreeMemory() {}

void GiveBackPages(const void* /*data*/, size_t /*size*/) {}  // kept until the block is freed

}  // namespace loom::os
