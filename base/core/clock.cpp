/*
 * Runs delayed callbacks on one background thread. A timer is queued first, then the thread is
 * woken if it planned to sleep past it. Delays follow the steady clock, while Now() reads the
 * system one.
 */
#include "base/core/clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/core/timer_queue.h"

namespace loom {
namespace {

class RealClock final : public Clock {
 public:
  Time Now() const override { return Read<std::chrono::system_clock>(); }

  Subscription After(Duration delay, std::function<void()> callback) override {
    const Time due = Monotonic() + delay;
    Subscription subscription = timers_.Add(due, std::move(callback));
    const std::lock_guard lock(mutex_);
    if (due < next_wake_) {
      next_wake_ = due;
      hurried_.notify_one();
    }
    return subscription;
  }

 private:
  static constexpr Duration kLongestNap = 1h;

  template <typename Source>
  static Time Read() {
    return Time::FromUnix(0, Duration(Source::now().time_since_epoch()).count());
  }

  static Time Monotonic() { return Read<std::chrono::steady_clock>(); }

  void Run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      timers_.Fire(Monotonic());
      std::unique_lock lock(mutex_);
      const Time latest = Monotonic() + kLongestNap;
      // Read under the mutex that After() takes once it has queued, so no timer is missed: with a
      // wake planned in 10 s, one due in 2 s lowers next_wake_ and ends the wait.
      const Time planned = next_wake_ = std::min(timers_.NextDue().value_or(latest), latest);
      hurried_.wait_for(lock, stop, planned - Monotonic(), [&] { return next_wake_ < planned; });
    }
  }

  TimerQueue timers_;
  std::mutex mutex_;
  std::condition_variable_any hurried_;
  Time next_wake_;
  // Last, so that it starts after the members it uses and is joined before they are destroyed.
  std::jthread thread_{[this](const std::stop_token& stop) { Run(stop); }};
};

}  // namespace

Result<void> Clock::Sleep(const Context& ctx, Duration delay) {
  ctx.WithTimeout(delay, *this).Wait();
  // Checks `ctx`, not the timed child, whose deadline is the normal end of the sleep.
  return ctx.Check();
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace loom
