// How the process's heap gives memory back.
#pragma once

#include <cstddef>

namespace loom::os {

// Makes a long-running server's resident memory follow what it holds. By default, once a large
// block has been freed, blocks up to its size come from the heaps that the threads allocate from,
// and a freed one stays there as a hole; a server whose request threads come and go, each with a
// heap of its own, keeps such holes in many. From this call on a block of 128 KiB or more is always
// mapped on its own and returned to the system when freed, and the threads share eight heaps (a
// thread's own cache still serves its small allocations). Call it first thing.
void KeepHeapCompact();

// Returns to the system what the heap holds free, after work that took much and gave it all back.
// Under the address sanitizer, whose heap holds what was freed for a while to catch its later use,
// that too is let go.
void GiveBackFreeMemory();

// Returns to the system the whole pages within `size` bytes at `data`, a part of a block that the
// caller holds and will not read again, so that a long block read once from its front takes less
// as it is read. The block stays the caller's to free; what was given back reads as zeros. Where
// the system cannot, nothing is given back.
void GiveBackPages(const void* data, size_t size);

}  // namespace loom::os
