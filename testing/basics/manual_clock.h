#pragma once

#include <functional>
#include <mutex>
#include <set>

#include "base/core/clock.h"
#include "base/core/timer_queue.h"

namespace loom::test {

// A clock that a test moves. It must outlive everything that waits on it.
class ManualClock final : public Clock {
 public:
  enum class Flow {
    kFrozen,    // moves only by Advance
    kRealTime,  // also runs by itself, so that short pauses pass and timestamps differ
  };

  explicit ManualClock(Time start = SystemClock().Now().Truncate(1s), Flow flow = Flow::kFrozen);

  Time Now() const override;
  Subscription After(Duration delay, std::function<void()> callback) override;

  // Moves the time forward and fires what falls due.
  void Advance(Duration step);

  // Waits until `count` timers are pending, so that an Advance cannot come before a thread sleeps.
  [[nodiscard]] bool AwaitTimers(size_t count = 1) const;

  // Advances by `step` again and again, with short real pauses, until `condition` holds. It is the
  // simplest way to drive a background loop.
  [[nodiscard]] bool AdvanceUntil(Duration step, const std::function<bool()>& condition);

 private:
  const Flow flow_;
  const Time created_ = SystemClock().Now();
  TimerQueue timers_;
  mutable std::mutex mutex_;
  Time base_;
  std::multiset<Time> pending_;
};

}  // namespace loom::test
