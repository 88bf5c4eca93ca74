#include "corvane/notify/outbound/config.h"

#include <algorithm>
#include <optional>

#include "base/core/number.h"
#include "base/os/environment.h"

namespace loom::corvane::notify {
namespace {

std::optional<int64_t> EnvInt(std::string_view name, int64_t min) {
  const auto value = ParseInt(os::GetEnv(name));
  return value >= min ? value : std::nullopt;
}

// A bare integer counts milliseconds.
std::optional<Duration> EnvDuration(std::string_view name) {
  const std::string text = os::GetEnv(name);
  const auto parsed = ParseDuration(ParseInt(text) ? text + "ms" : text);
  return parsed ? std::optional(*parsed) : std::nullopt;
}

int64_t PositiveOr(int64_t value, int64_t fallback) { return value > 0 ? value : fallback; }

Duration NonZeroOr(Duration value, Duration fallback) { return value == 0s ? fallback : value; }

}  // namespace

Config ConfigFromEnv(const config::NotifyConfig& section) {
  const Config defaults;
  Config config{
      .enabled = ParseBool(os::GetEnv("QX_NOTIFY_ENABLED")).value_or(section.enabled),
      .queue_size = EnvInt("QX_NOTIFY_QUEUE_SIZE", 1)
                        .value_or(PositiveOr(section.queue_size, defaults.queue_size)),
      .min_interval =
          NonZeroOr(EnvDuration("QX_NOTIFY_MIN_INTERVAL").value_or(section.min_interval),
                    defaults.min_interval),
      .daily_limit_per_channel = EnvInt("QX_NOTIFY_DAILY_LIMIT_PER_CHANNEL", 1)
                                     .value_or(PositiveOr(section.daily_limit_per_channel,
                                                          defaults.daily_limit_per_channel)),
      .max_retry = EnvInt("QX_NOTIFY_MAX_RETRY", 0)
                       .value_or(PositiveOr(section.max_retry, defaults.max_retry)),
      .dedup_window =
          NonZeroOr(EnvDuration("QX_NOTIFY_DEDUP_WINDOW").value_or(section.dedup_window),
                    defaults.dedup_window),
  };
  if (section.retry_backoff_secs > 0) {
    const auto steps = static_cast<size_t>(section.retry_backoff_secs);
    config.retry_backoff.resize(std::min(steps, config.retry_backoff.size()));
  }
  return config;
}

Config Normalized(Config config) {
  const Config defaults;
  config.queue_size = PositiveOr(config.queue_size, defaults.queue_size);
  if (config.min_interval == 0s) config.min_interval = defaults.min_interval;
  config.min_interval = std::max(config.min_interval, Duration(0s));
  config.daily_limit_per_channel =
      PositiveOr(config.daily_limit_per_channel, defaults.daily_limit_per_channel);
  if (config.max_retry < 0) config.max_retry = defaults.max_retry;
  config.dedup_window = NonZeroOr(config.dedup_window, defaults.dedup_window);
  if (config.retry_backoff.empty()) config.retry_backoff = defaults.retry_backoff;
  return config;
}

}  // namespace loom::corvane::notify
