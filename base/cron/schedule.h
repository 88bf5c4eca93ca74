#pragma once

#include <bitset>
#include <optional>
#include <string_view>

#include "base/core/result.h"
#include "base/core/time.h"

namespace loom::cron {

// The times that a cron expression names. An immutable value.
class Schedule {
 public:
  // Reads one of:
  //  - five fields (minute, hour, day of month, month, day of week), each a list of "*", values and
  //    ranges with an optional "/step". Months and days may be named ("jan", "MON"); Sunday is 0 or
  //    7. When both day fields are restricted, a day has to match only one of them.
  //  - "@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight" or "@hourly".
  //  - "@every " and a duration, in whole seconds and at least one.
  static Result<Schedule> Parse(std::string_view expression);

  // The first time after `after`, by the wall clock of `zone`; nothing for a date that never comes.
  std::optional<Time> Next(Time after, Zone zone = Zone::Local()) const;

 private:
  using Values = std::bitset<64>;

  Schedule() = default;
  static Result<Schedule> ParseDescriptor(std::string_view descriptor);
  bool MatchesDay(const CivilTime& date, int weekday) const;

  std::optional<Duration> interval_;  // For "@every", which uses no other member.
  Values minutes_;
  Values hours_;
  Values days_;
  Values months_;
  Values weekdays_;
  bool either_day_ = false;
};

}  // namespace loom::cron
