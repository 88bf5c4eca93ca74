#include "base/os/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

void GiveBackPages(const void* data, size_t size) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only pages wholly inside the range: the heap's own records about the block lie outside it.
  const auto at = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (at + page - 1) & ~(page - 1);
  const uintptr_t end = (at + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace loom::os
