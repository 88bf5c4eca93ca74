/*
 * Reads cron expressions and finds the next time that fits. Parse turns each of five fields into a
 * bit set in which bit n stands for the value n; names such as "@daily" go through the same path,
 * while "@every" stores an interval instead. Next then either adds the interval or steps through
 * hours and minutes and tests them against the sets. Errors are returned from the first part that
 * does not fit.
 */
#include "base/cron/schedule.h"

#include <algorithm>
#include <array>

#include "base/core/number.h"
#include "base/core/text.h"

namespace loom::cron {
namespace {

using Values = std::bitset<64>;

struct FieldRule {
  std::string_view title;
  uint64_t min;
  uint64_t max;
  std::string_view names;  // Of the values from `min` on.
};

constexpr size_t kFieldCount = 5;
// Sunday may be written 0 or 7. Parse folds 7 into 0, since Time::Weekday gives 0 to 6.
constexpr size_t kSecondSunday = 7;
constexpr FieldRule kMinute{"minute", 0, 59};
constexpr FieldRule kHour{"hour", 0, 23};
constexpr FieldRule kDay{"day of month", 1, 31};
constexpr FieldRule kMonth{"month", 1, 12, "jan feb mar apr may jun jul aug sep oct nov dec"};
constexpr FieldRule kWeekday{"day of week", 0, kSecondSunday, "sun mon tue wed thu fri sat"};

constexpr auto kDescriptors = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"@yearly", "0 0 1 1 *"},
    {"@annually", "0 0 1 1 *"},
    {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"},
    {"@daily", "0 0 * * *"},
    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
});

// Two leap days can lie eight years apart.
constexpr Duration kSearchHorizon = Days(9 * 366);

bool IsWildcard(std::string_view text) { return IsOneOf(text, {"*", "?", "*/1"}); }

Result<uint64_t> ParseValue(std::string_view text, const FieldRule& rule) {
  const auto names = SplitWords(rule.names);
  if (const auto name = std::ranges::find(names, ToLower(text)); name != names.end()) {
    // The place in the list counts from `min`: "feb" is 1 + 1 = 2, "fri" is 0 + 5. Case does not
    // matter.
    return rule.min + static_cast<uint64_t>(name - names.begin());
  }
  const auto number = ParseUint(text);
  if (!number || *number < rule.min || *number > rule.max) {
    return Errorf("{} is not a number from {} to {}", Quote(text), rule.min, rule.max);
  }
  return *number;
}

// "*", "5", "1-5", or one of them with "/step"; "5/15" runs from 5 to the field's end.
Result<Values> ParseRange(const std::string& text, const FieldRule& rule) {
  const auto stepped = SplitOnce(text, "/");
  const std::string& span = stepped ? stepped->first : text;
  // A step that is not a number becomes 0 and is refused together with a real 0.
  const uint64_t step = stepped ? ParseUint(stepped->second).value_or(0) : 1;
  if (step == 0) return Errorf("the step of {} is not a positive number", Quote(text));

  uint64_t first = rule.min;
  uint64_t last = rule.max;
  if (const auto ends = SplitOnce(span, "-")) {
    first = TRY(ParseValue(ends->first, rule));
    last = TRY(ParseValue(ends->second, rule));
  } else if (!IsWildcard(span)) {
    first = TRY(ParseValue(span, rule));
    // A single value stands for itself; with a step it keeps the field's end, so "5/25" runs from
    // 5 to 59.
    if (!stepped) last = first;
  }
  // "sat-sun" is 6 to 0 and refused, while "6-7" covers both days.
  if (first > last) return Errorf("the range {} runs backwards", Quote(text));

  Values values;
  // Steps count from `first` and not from 0: "8-18/4" gives 8, 12 and 16.
  for (uint64_t value = first; value <= last; ++value) values[value] = (value - first) % step == 0;
  return values;
}

Result<Values> ParseField(std::string_view text, const FieldRule& rule) {
  Values values;
  for (const std::string& range : Split(text, ",")) {
    // The parts are joined: "8-18/4,23" gives 8, 12, 16 and 23.
    values |= TRY(ParseRange(range, rule), "{}", rule.title);
  }
  return values;
}

// The bit set does not check its index, so `value` must lie from 0 to 63, as calendar fields do.
bool Has(const Values& values, int value) { return values[static_cast<size_t>(value)]; }

}  // namespace

Result<Schedule> Schedule::Parse(std::string_view expression) {
  const auto fields = SplitWords(expression);
  // Joining with single blanks lets "@every" be followed by any number of them.
  if (!fields.empty() && fields[0].starts_with('@')) return ParseDescriptor(Join(fields, " "));
  if (fields.size() != kFieldCount) {
    return Errorf("a cron expression has {} fields, but {} has {}", kFieldCount, Quote(expression),
                  fields.size());
  }
  Schedule schedule;
  schedule.minutes_ = TRY(ParseField(fields[0], kMinute));
  schedule.hours_ = TRY(ParseField(fields[1], kHour));
  schedule.days_ = TRY(ParseField(fields[2], kDay));
  schedule.months_ = TRY(ParseField(fields[3], kMonth));
  schedule.weekdays_ = TRY(ParseField(fields[4], kWeekday));
  if (schedule.weekdays_[kSecondSunday]) schedule.weekdays_.set(0);
  // Judged by the text and not by the bits: "1-31" sets every day but still counts as a
  // restriction.
  schedule.either_day_ = !IsWildcard(fields[2]) && !IsWildcard(fields[4]);
  return schedule;
}

Result<Schedule> Schedule::ParseDescriptor(std::string_view descriptor) {
  for (const auto& [name, expression] : kDescriptors) {
    // The expressions in the table do not start with "@", so Parse does not come back here.
    if (descriptor == name) return Parse(expression);
  }
  constexpr std::string_view kEvery = "@every ";
  if (!descriptor.starts_with(kEvery))
    return Errorf("unknown cron descriptor {}", Quote(descriptor));
  const Duration interval = TRY(ParseDuration(descriptor.substr(kEvery.size())), "@every");
  Schedule schedule;
  // Whole seconds and at least one, so that Next moves past `after` even for "1ms" or a negative
  // interval.
  schedule.interval_ = std::max(std::chrono::floor<std::chrono::seconds>(interval), 1s);
  return schedule;
}

bool Schedule::MatchesDay(const CivilTime& date, int weekday) const {
  const bool by_date = Has(days_, date.day);
  const bool by_weekday = Has(weekdays_, weekday);
  // With either_day_ one match is enough. Otherwise both must hold, and a wildcard field holds for
  // every day.
  return Has(months_, date.month) && (either_day_ ? by_date || by_weekday : by_date && by_weekday);
}

// Steps through instants rather than readings of the wall clock, so that it moves forward across a
// change of the zone's offset.
std::optional<Time> Schedule::Next(Time after, Zone zone) const {
  // `after` loses its fraction first, so 10:30:00.4 and an interval of 1s give 10:30:01.
  if (interval_) return after.Truncate(1s) + *interval_;
  // Starts at the next whole minute, so `after` itself is never the answer.
  for (Time time = after.Truncate(1min) + 1min; time < after + kSearchHorizon;) {
    const CivilTime civil = time.Civil(zone);
    if (!Has(hours_, civil.hour) || !MatchesDay(civil, time.Weekday(zone))) {
      // Goes to the start of the next hour, from 10:31 by 29 minutes, as no minute of this hour
      // can fit.
      time += 1h - std::chrono::minutes(civil.minute);
    } else if (!Has(minutes_, civil.minute)) {
      time += 1min;
    } else {
      return time;
    }
  }
  // Reached for a date such as 30 February, after some 79,000 steps of an hour.
  return std::nullopt;
}

}  // namespace loom::cron
