#pragma once

#include <mutex>

#include "base/core/clock.h"

namespace loom::platform::service {

// The timestamps of all signed calls, in Unix milliseconds. An engine refuses a signature that it
// has seen before, so equal calls must differ in their timestamps. Thread-safe.
class RequestTimestamps {
 public:
  explicit RequestTimestamps(const Clock& clock) : clock_(clock) {}

  // Strictly increasing over every method but GET. A GET is never tested for replay and takes the
  // clock as it is, so that heavy reading cannot drive the timestamps ahead of it.
  int64_t Next(std::string_view method) {
    const int64_t now = clock_.Now().UnixMilli();
    if (method == "GET") return now;
    const std::lock_guard lock(mutex_);
    return last_ = std::max(now, last_ + 1);
  }

 private:
  const Clock& clock_;
  std::mutex mutex_;
  int64_t last_ = 0;
};

}  // namespace loom::platform::service
