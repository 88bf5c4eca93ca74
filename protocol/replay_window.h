#pragma once

#include <cstdint>

#include "base/core/time.h"
#include "protocol/signature.h"

namespace loom::protocol {

// How far the timestamp of a signed request may lie from the present, in whole seconds and with
// both ends included. Timestamps are as received, in seconds or milliseconds.
class ReplayWindow {
 public:
  explicit ReplayWindow(Duration window) : seconds_(window / 1s) {}

  bool Admits(int64_t timestamp, Time now) const {
    const int64_t sent = NormalizeReplayTimestampSec(timestamp);
    return sent >= now.Unix() - seconds_ && sent <= now.Unix() + seconds_;
  }

  // When an admitted timestamp stops being admitted, and its request may be forgotten.
  Time ExpiryOf(int64_t timestamp) const {
    return Time::FromUnix(NormalizeReplayTimestampSec(timestamp) + seconds_ + 1);
  }

 private:
  int64_t seconds_;
};

}  // namespace loom::protocol
