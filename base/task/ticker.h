#pragma once

#include "base/core/clock.h"

namespace loom {

// Paces a loop at a fixed rate, counted from construction. Of the ticks that a slow pass misses,
// one is made up for and the others are dropped. For one thread.
class Ticker {
 public:
  Ticker(Clock& clock, Duration interval);

  // Waits for the next tick; returns false when `ctx` has ended.
  bool Wait(const Context& ctx);

 private:
  Clock& clock_;
  Duration interval_;
  Time next_;
};

}  // namespace loom
