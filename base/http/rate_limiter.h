#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/core/clock.h"
#include "base/core/time.h"

namespace loom::http {

// Admits at most `limit` requests per key within any stretch of `window`. Refused requests do not
// count, and idle keys are forgotten. Thread-safe.
class RateLimiter {
 public:
  // A limit of zero or less refuses everything.
  RateLimiter(Clock& clock, Duration window, int64_t limit);

  bool Allow(const std::string& key) { return Allow(key, limit_); }
  // For keys that each have a limit of their own.
  bool Allow(const std::string& key, int64_t limit);

  size_t TrackedKeys() const;

 private:
  void ForgetIdleKeys(Time now);

  Clock& clock_;
  const Duration window_;
  const int64_t limit_;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Time>> hits_;  // Oldest first.
  Time last_sweep_;
};

}  // namespace loom::http
