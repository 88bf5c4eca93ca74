#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/duration.h"
#include "base/core/result.h"
#include "base/core/zone.h"

namespace loom {

// A reading of a wall calendar and clock.
struct CivilTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;

  bool operator==(const CivilTime&) const = default;
};

// Patterns for Time::Format and Time::Parse.
inline constexpr std::string_view kDatePattern = "%Y-%m-%d";
inline constexpr std::string_view kDateTimePattern = "%Y-%m-%d %H:%M:%S";

// An instant, to the nanosecond. The default is the zero time, the start of year 1 in UTC, which
// stands for "never". The present comes from a Clock.
class Time {
 public:
  constexpr Time() = default;

  static Time FromUnix(int64_t seconds, int64_t nanos = 0);
  static Time FromUnixMilli(int64_t millis);
  static Time FromUnixMicro(int64_t micros);
  // Fields outside their range carry over: day 0 is the last day of the month before.
  static Time FromCivil(const CivilTime& civil, Zone zone = Zone::Local());

  static Result<Time> ParseRfc3339(std::string_view text);
  // Reads all of `text` by a pattern of Format. `zone` applies when the pattern has no %z. A
  // fraction may follow %S.
  static Result<Time> Parse(std::string_view text, std::string_view pattern,
                            Zone zone = Zone::Local());

  constexpr bool IsZero() const { return *this == Time(); }

  int64_t Unix() const { return seconds_; }
  int64_t UnixMilli() const { return seconds_ * 1'000 + nanos_ / 1'000'000; }
  int64_t UnixMicro() const { return seconds_ * 1'000'000 + nanos_ / 1'000; }
  // Only for times between the years 1678 and 2262.
  int64_t UnixNano() const { return seconds_ * 1'000'000'000 + nanos_; }

  CivilTime Civil(Zone zone = Zone::Local()) const;
  // Sunday is 0.
  int Weekday(Zone zone = Zone::Local()) const;
  Time StartOfDay(Zone zone = Zone::Local()) const;
  Time StartOfMonth(Zone zone = Zone::Local()) const;
  // Moves along the calendar and keeps the time of day.
  Time AddDate(int years, int months, int days, Zone zone = Zone::Local()) const;
  // Rounds down to a multiple of `step`, counted from the zero time.
  Time Truncate(Duration step) const;

  // Replaces %Y %m %d %H %M %S by the zero-padded fields, %L by milliseconds, %f by a fraction
  // without trailing zeros (with its dot; nothing for none) and %z by "Z" or "+08:00".
  std::string Format(std::string_view pattern, Zone zone = Zone::Local()) const;
  // "2024-05-01T08:00:00+08:00".
  std::string Rfc3339(Zone zone = Zone::Local()) const;
  // The same with as many digits of the fraction as are needed: the form used in JSON.
  std::string Rfc3339Nano(Zone zone = Zone::Local()) const;

  friend Time operator+(Time time, Duration duration);
  friend Time operator-(Time time, Duration duration) { return time + -duration; }
  // Saturates at about 292 years.
  friend Duration operator-(Time later, Time earlier);
  Time& operator+=(Duration duration) { return *this = *this + duration; }
  constexpr auto operator<=>(const Time&) const = default;

 private:
  static constexpr int64_t kZeroUnixSeconds = -62'135'596'800;

  int64_t seconds_ = kZeroUnixSeconds;
  int32_t nanos_ = 0;
};

}  // namespace loom
