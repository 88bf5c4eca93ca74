#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom {

using Duration = std::chrono::nanoseconds;

// "5s", "15min" and "24h" can be written anywhere in the system.
using namespace std::chrono_literals;

// Reads a signed sequence of decimal numbers with units, such as "1h30m", "1.5s" or "0". The units
// are "ns", "us" (or "µs"), "ms", "s", "m" and "h".
Result<Duration> ParseDuration(std::string_view text);

// Writes the form that ParseDuration reads: "2160h0m0s", "1m5s", "250ms", "0s".
std::string FormatDuration(Duration duration);

// A count of seconds from outside as a duration. It saturates instead of overflowing.
Duration Seconds(double count);

constexpr Duration Days(int64_t count) { return count * Duration(24h); }

constexpr int64_t ToMillis(Duration duration) { return duration / 1ms; }
constexpr double ToSeconds(Duration duration) { return duration / 1.0s; }
constexpr double ToMinutes(Duration duration) { return duration / 1.0min; }
constexpr double ToHours(Duration duration) { return duration / 1.0h; }

}  // namespace loom
