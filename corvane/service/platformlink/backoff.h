#pragma once

#include <algorithm>

#include "base/core/time.h"

namespace loom::corvane::platformlink {

// Keeps a failing project from being tried at every pass.
class ReporterBackoff {
 public:
  explicit ReporterBackoff(Duration interval) : interval_(std::min(interval, kMaxDelay)) {}

  bool IsWaiting(Time now) const { return now < next_retry_; }

  // Counts one more failure in a row, which doubles the delay, and gives the time of the next try.
  Time Fail(Time now) {
    doublings_ = std::min(doublings_ + 1, kMaxDoublings);
    next_retry_ = now + std::min(interval_ * (1 << doublings_), kMaxDelay);
    return next_retry_;
  }

  void Reset() { *this = ReporterBackoff(interval_); }

 private:
  static constexpr int kMaxDoublings = 8;
  static constexpr Duration kMaxDelay = 30min;

  Duration interval_;
  int doublings_ = 0;
  Time next_retry_;
};

}  // namespace loom::corvane::platformlink
