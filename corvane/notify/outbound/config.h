#pragma once

#include <cstdint>
#include <vector>

#include "base/core/duration.h"
#include "corvane/config/config.h"

namespace loom::corvane::notify {

// How notifications leave the engine. The in-app record is written whatever this says.
struct Config {
  bool enabled = true;
  int64_t queue_size = 256;
  // The least gap between two attempts, across all channels. Negative for none.
  Duration min_interval = 2s;
  int64_t daily_limit_per_channel = 50;
  int64_t max_retry = 3;
  // The wait before each retry; the last one repeats. Never empty.
  std::vector<Duration> retry_backoff = {30s, 2min, 10min};
  // An identical notification is delivered once within it. Negative for no such limit.
  Duration dedup_window = 5min;
};

// The configured section under the QX_NOTIFY_* variables, with defaults for what is out of range.
Config ConfigFromEnv(const config::NotifyConfig& section);

// What the notifier works with: defaults for settings that cannot work, such as an empty queue or
// no backoff at all. A negative least gap means none; a maximum of 0 retries stays.
Config Normalized(Config config);

}  // namespace loom::corvane::notify
