/*
 * Reads durations from text, writes them back and turns counts of seconds into durations. Parsing
 * cuts a number and then a unit name off the front until nothing is left, and adds up the products
 * in floating point, rounding once at the end. Formatting settles zero and the sign first, so its
 * helpers work on unsigned magnitudes.
 */
#include "base/core/duration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/core/text.h"

namespace loom {
namespace {

struct Unit {
  std::string_view name;
  Duration length;
};

constexpr std::array<Unit, 8> kUnits{{{"ns", 1ns},
                                      {"us", 1us},
                                      {"µs", 1us},
                                      {"μs", 1us},
                                      {"ms", 1ms},
                                      {"s", 1s},
                                      {"m", 1min},
                                      {"h", 1h}}};

constexpr std::string_view kNumberCharacters = "0123456789.";

// A `length` of npos takes all that is left. Only the length really taken is removed, since
// removing more than the view holds is undefined.
std::string_view Take(std::string_view& text, size_t length) {
  const std::string_view taken = text.substr(0, length);
  text.remove_prefix(taken.size());
  return taken;
}

// Writes `nanos` in the given unit with no trailing zeros in the fraction.
std::string InUnit(uint64_t nanos, Duration unit) {
  const auto length = static_cast<uint64_t>(unit.count());
  if (nanos % length == 0) return std::to_string(nanos / length);
  // The unit's length puts a 1 before the remainder to keep its leading zeros: for 1.05s,
  // 1000000000 + 50000000 without its first digit is "050000000", trimmed to "05". This needs a
  // length that is a power of ten.
  const std::string fraction = std::to_string(length + nanos % length).substr(1);
  return fmt::format("{}.{}", nanos / length, TrimRight(fraction, "0"));
}

std::string FormatMagnitude(uint64_t nanos) {
  constexpr uint64_t kMinute = Duration(1min).count();
  if (nanos < 1'000) return fmt::format("{}ns", nanos);
  if (nanos < 1'000'000) return InUnit(nanos, 1us) + "µs";
  if (nanos < 1'000'000'000) return InUnit(nanos, 1ms) + "ms";
  const std::string seconds = InUnit(nanos % kMinute, 1s);
  const uint64_t minutes = nanos / kMinute;
  if (minutes == 0) return seconds + "s";
  if (minutes < 60) return fmt::format("{}m{}s", minutes, seconds);
  return fmt::format("{}h{}m{}s", minutes / 60, minutes % 60, seconds);
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return Errorf("time: invalid duration {}", Quote(text)); };
  std::string_view rest = text;
  const bool negative = rest.starts_with('-');
  if (negative || rest.starts_with('+')) rest.remove_prefix(1);
  if (rest == "0") return Duration::zero();
  if (rest.empty()) return invalid();

  long double nanos = 0;
  while (!rest.empty()) {
    const std::string_view number = Take(rest, rest.find_first_not_of(kNumberCharacters));
    const char* const number_end = number.data() + number.size();
    long double count = 0;
    const auto [end, failure] = std::from_chars(number.data(), number_end, count);
    if (failure != std::errc() || end != number_end) return invalid();

    // The name runs to the next digit or dot, so "1h-5m" fails on the unknown unit "h-".
    const std::string_view name = Take(rest, rest.find_first_of(kNumberCharacters));
    if (name.empty()) return Errorf("time: missing unit in duration {}", Quote(text));
    const auto* unit = std::ranges::find(kUnits, name, &Unit::name);
    if (unit == kUnits.end()) {
      return Errorf("time: unknown unit {} in duration {}", Quote(name), Quote(text));
    }
    nanos += count * unit->length.count();
  }
  if (nanos > Duration::max().count()) return invalid();
  return Duration(std::llround(negative ? -nanos : nanos));
}

std::string FormatDuration(Duration duration) {
  if (duration == 0s) return "0s";
  const auto nanos = static_cast<uint64_t>(duration.count());
  // Negating the unsigned count is defined even for the smallest duration, whose magnitude no
  // signed count can hold.
  return duration < 0s ? "-" + FormatMagnitude(-nanos) : FormatMagnitude(nanos);
}

Duration Seconds(double count) {
  // This gives 9e18 nanoseconds, just below 2^63 (about 9.22e18), so llround stays in range.
  // Infinities are clamped as well, but NaN would pass through the clamp.
  constexpr double kLimit = 9e9;
  return std::isnan(count) ? 0s : Duration(std::llround(std::clamp(count, -kLimit, kLimit) * 1e9L));
}

}  // namespace loom
