#pragma once

#include <functional>

#include "base/core/context.h"
#include "base/core/duration.h"
#include "base/core/scope_exit.h"
#include "base/core/time.h"

namespace loom {

// The source of the present and of every wait, so that tests can skip ahead. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Time Now() const = 0;

  // Calls `callback` once `delay` has passed, on a thread that it must not block.
  virtual Subscription After(Duration delay, std::function<void()> callback) = 0;

  Duration Since(Time earlier) const { return Now() - earlier; }

  // Waits for `delay`. Fails at once when `ctx` ends.
  Result<void> Sleep(const Context& ctx, Duration delay);
};

// The real clock. Its waits do not follow adjustments of the system time.
Clock& SystemClock();

}  // namespace loom
