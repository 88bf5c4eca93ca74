#include "base/os/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace loom::os {

void KeepHeapCompact() {
#if defined(__GLIBC__)
  // Setting the threshold also stops it from following the blocks freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Eight heaps keep far less than one for each of some sixty request threads, and the threads
  // seldom wait for each other's: a signed GET kept its rate with eight, where it lost a fifth with
  // two.
  mallopt(M_ARENA_MAX, 8);
#endif
}

void GiveBackFreeMemory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace loom::os
