#include "base/task/ticker.h"

#include <algorithm>

namespace loom {

Ticker::Ticker(Clock& clock, Duration interval)
    : clock_(clock), interval_(std::max<Duration>(interval, 1ms)), next_(clock.Now() + interval_) {}

bool Ticker::Wait(const Context& ctx) {
  // Setting the system time back must not stall the loop.
  next_ = std::min(next_, clock_.Now() + interval_);
  if (!clock_.Sleep(ctx, next_ - clock_.Now())) return false;
  next_ += interval_ * (std::max<Duration>(clock_.Since(next_), 0s) / interval_ + 1);
  return true;
}

}  // namespace loom
