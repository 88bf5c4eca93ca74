#include "base/os/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace loom::os {

void KeepHeapCompact() {
#if defined(__GLIBC__)
  // Setting the threshold also stops it from following the blocks freed. Fewer heaps than threads
  // would keep less, but the threads then wait for each other: a signed GET lost a fifth of its
  // rate with two.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace loom::os
