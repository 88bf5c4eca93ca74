#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/core/scope_exit.h"
#include "base/core/time.h"

namespace loom {

// The pending callbacks of a Clock, in the order in which they fall due. Thread-safe; it must
// outlive its subscriptions.
class TimerQueue {
 public:
  Subscription Add(Time due, std::function<void()> callback);

  // Runs, on this thread, every callback that is due at `now`.
  void Fire(Time now);

  std::optional<Time> NextDue() const;

 private:
  using Key = std::pair<Time, uint64_t>;

  mutable std::mutex mutex_;
  std::map<Key, std::stop_source> timers_;
  uint64_t added_ = 0;
};

}  // namespace loom
