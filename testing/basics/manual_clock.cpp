#include "testing/basics/manual_clock.h"

#include <atomic>
#include <iterator>
#include <memory>

#include "testing/basics/assertions.h"

namespace loom::test {

ManualClock::ManualClock(Time start, Flow flow) : flow_(flow), base_(start) {}

Time ManualClock::Now() const {
  const std::lock_guard lock(mutex_);
  return flow_ == Flow::kRealTime ? base_ + SystemClock().Since(created_) : base_;
}

Subscription ManualClock::After(Duration delay, std::function<void()> callback) {
  const auto once = [fired = std::make_shared<std::atomic_flag>(), callback = std::move(callback)] {
    if (!fired->test_and_set()) callback();
  };
  const Time due = Now() + delay;
  Subscription skipped = timers_.Add(due, once);
  Subscription flowed =
      flow_ == Flow::kRealTime ? SystemClock().After(delay, once) : Subscription();
  if (Now() >= due) once();  // an Advance came in between

  const std::lock_guard lock(mutex_);
  return Subscription([this, entry = pending_.insert(due), skipped = std::move(skipped),
                       flowed = std::move(flowed)] {
    const std::lock_guard removal(mutex_);
    pending_.erase(entry);
  });
}

void ManualClock::Advance(Duration step) {
  {
    const std::lock_guard lock(mutex_);
    base_ += step;
  }
  timers_.Fire(Now());
}

bool ManualClock::AwaitTimers(size_t count) const {
  return Eventually([&] {
    const Time now = Now();
    const std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::distance(pending_.upper_bound(now), pending_.end())) >= count;
  });
}

bool ManualClock::AdvanceUntil(Duration step, const std::function<bool()>& condition) {
  return Eventually([&] {
    if (condition()) return true;
    Advance(step);
    return Eventually(condition, 50ms);
  });
}

}  // namespace loom::test
