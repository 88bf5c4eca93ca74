/*
 * Keeps callbacks sorted by due time and runs them from Fire. Each sits in a stop_callback owned
 * by its subscription, while the map holds the stop_source that sets it off; mutex_ guards the map
 * and the counter.
 */
#include "base/core/timer_queue.h"

#include <memory>

namespace loom {

Subscription TimerQueue::Add(Time due, std::function<void()> callback) {
  // A stop callback is what a subscription promises: destroying it waits for a run in progress.
  std::stop_source trigger;
  auto armed = std::make_unique<std::stop_callback<std::function<void()>>>(trigger.get_token(),
                                                                           std::move(callback));
  const std::lock_guard lock(mutex_);
  // The counter keeps timers with the same due time apart, in the order of adding.
  const Key key(due, added_++);
  timers_.emplace(key, std::move(trigger));
  return Subscription([this, key, armed = std::move(armed)] {
    const std::lock_guard removal(mutex_);
    // Finds nothing when Fire has already taken the timer out, which is fine.
    timers_.erase(key);
  });
}

void TimerQueue::Fire(Time now) {
  std::unique_lock lock(mutex_);
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    const auto timer = timers_.extract(timers_.begin());
    // Unlocked during the run, so that a callback may add or drop timers; the loop then looks at
    // the front afresh.
    lock.unlock();
    timer.mapped().request_stop();
    lock.lock();
  }
}

std::optional<Time> TimerQueue::NextDue() const {
  const std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

}  // namespace loom
