#pragma once

#include <variant>

#include "base/core/clock.h"
#include "base/task/queue.h"

namespace loom {

// Cuts a loop's pause short. Calls that come while the loop is busy count as one. Thread-safe.
class Wakeup {
 public:
  void Notify() { pending_.TrySend({}); }

  // Waits for a Notify; returns false when `ctx` has ended.
  bool Wait(const Context& ctx) { return pending_.Receive(ctx).has_value(); }

  // Waits for a Notify or for `pause` to pass; returns false when `ctx` has ended.
  bool WaitFor(const Context& ctx, Clock& clock, Duration pause) {
    Wait(ctx.WithTimeout(pause, clock));
    return !ctx.Done();
  }

 private:
  Queue<std::monostate> pending_{1};
};

}  // namespace loom
