/*
 * Turns Unix counts and wall readings into instants and back. An instant is whole seconds plus 0
 * to 999,999,999 nanoseconds that count forward, before 1970 too; FromUnix brings its input into
 * that form, and the other makers and the sums go through it. Calendar work takes fields from
 * Civil, changes them and hands them to FromCivil, which carries what is out of range.
 */
#include "base/core/time.h"

#include <algorithm>
#include <chrono>

namespace loom {
namespace {

namespace chrono = std::chrono;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// For a positive divisor the result is 0 to divisor - 1, where % alone keeps the sign: -1 by
// 1,000,000,000 gives 999,999,999.
int64_t FloorMod(int64_t value, int64_t divisor) { return (value % divisor + divisor) % divisor; }

chrono::sys_seconds WallReading(int64_t unix_seconds, Zone zone) {
  return chrono::sys_seconds(chrono::seconds(unix_seconds) + zone.OffsetAt(unix_seconds));
}

}  // namespace

Time Time::FromUnix(int64_t seconds, int64_t nanos) {
  Time time;
  time.nanos_ = static_cast<int32_t>(FloorMod(nanos, kNanosPerSecond));
  // Needs nanos_ set first, which makes the division exact: nanos = -1 leaves -1,000,000,000 to
  // divide and borrows one second.
  time.seconds_ = seconds + (nanos - time.nanos_) / kNanosPerSecond;
  return time;
}

Time Time::FromUnixMilli(int64_t millis) {
  return FromUnix(millis / 1'000, millis % 1'000 * 1'000'000);
}

Time Time::FromUnixMicro(int64_t micros) {
  return FromUnix(micros / 1'000'000, micros % 1'000'000 * 1'000);
}

Time Time::FromCivil(const CivilTime& civil, Zone zone) {
  // Months and days are added as distances, so month 0 is December of the year before and 30
  // February 2024 becomes 1 March.
  const auto month = chrono::year(civil.year) / chrono::January + chrono::months(civil.month - 1);
  const chrono::sys_seconds wall = chrono::sys_days(month / 1) + chrono::days(civil.day - 1) +
                                   chrono::hours(civil.hour) + chrono::minutes(civil.minute) +
                                   chrono::seconds(civil.second);
  const int64_t reading = wall.time_since_epoch().count();
  // The offset depends on the instant that is sought, so a first guess is corrected once.
  const int64_t guess = reading - zone.OffsetAt(reading).count();
  return FromUnix(reading - zone.OffsetAt(guess).count(), civil.nanosecond);
}

CivilTime Time::Civil(Zone zone) const {
  const chrono::sys_seconds wall = WallReading(seconds_, zone);
  // Rounds towards the past, so a wall reading of -1 second falls on 31 December 1969 at 23:59:59.
  const auto midnight = chrono::floor<chrono::days>(wall);
  const chrono::year_month_day date(midnight);
  const chrono::hh_mm_ss clock(wall - midnight);
  return {.year = static_cast<int>(date.year()),
          .month = static_cast<int>(static_cast<unsigned>(date.month())),
          .day = static_cast<int>(static_cast<unsigned>(date.day())),
          .hour = static_cast<int>(clock.hours().count()),
          .minute = static_cast<int>(clock.minutes().count()),
          .second = static_cast<int>(clock.seconds().count()),
          .nanosecond = nanos_};
}

int Time::Weekday(Zone zone) const {
  const chrono::weekday day(chrono::floor<chrono::days>(WallReading(seconds_, zone)));
  return static_cast<int>(day.c_encoding());
}

Time Time::StartOfDay(Zone zone) const {
  const CivilTime civil = Civil(zone);
  // The fields left out take the defaults of CivilTime, here midnight.
  return FromCivil({civil.year, civil.month, civil.day}, zone);
}

Time Time::StartOfMonth(Zone zone) const {
  const CivilTime civil = Civil(zone);
  return FromCivil({civil.year, civil.month}, zone);
}

Time Time::AddDate(int years, int months, int days, Zone zone) const {
  CivilTime civil = Civil(zone);
  civil.year += years;
  civil.month += months;
  civil.day += days;
  return FromCivil(civil, zone);
}

Time Time::Truncate(Duration step) const {
  if (step <= 0s) return *this;
  // Nanoseconds since year 1 outgrow 64 bits after some 292 years; the remainder is smaller than
  // `step` and fits again.
  const __int128 since_zero = __int128{seconds_ - kZeroUnixSeconds} * kNanosPerSecond + nanos_;
  return *this - Duration(static_cast<int64_t>(since_zero % step.count()));
}

Time operator+(Time time, Duration duration) {
  // A negative duration gives two negative parts, -1.5s being -1 second and -500,000,000
  // nanoseconds, which FromUnix evens out.
  return Time::FromUnix(time.seconds_ + duration / 1s, time.nanos_ + (duration % 1s).count());
}

Duration operator-(Time later, Time earlier) {
  const __int128 nanos = (__int128{later.seconds_} - earlier.seconds_) * kNanosPerSecond +
                         (later.nanos_ - earlier.nanos_);
  // The lower bound is -max and not min, so that a result can be negated without overflow.
  constexpr __int128 kLimit = Duration::max().count();
  return Duration(static_cast<int64_t>(std::clamp(nanos, -kLimit, kLimit)));
}

}  // namespace loom
