#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "base/core/context.h"

namespace loom::skerrit::document {

// While it lives, a thread of its own calls `end` once the process `pid`, our child, holds more
// than `allowance` bytes beyond what it held when first looked at (os::PrivateMemoryBytes), or once
// its memory cannot be read, so that the bound never lapses unseen. It looks every few
// milliseconds, so a fast allocator may overshoot by what it takes in that time. Destroy it before
// reaping the child, whose number may then be given to another process.
//
// The system bounds the extractor too, but not everywhere: a sanitizer reserves its address space
// up front, so that no limit on that space bites, and Wine does not enforce a job's limit.
class MemoryWatch {
 public:
  MemoryWatch(int pid, size_t allowance, std::function<void()> end);
  ~MemoryWatch() { stop_.Cancel(); }  // and the thread is joined

  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

 private:
  const Canceller stop_;
  std::jthread thread_;
};

}  // namespace loom::skerrit::document
