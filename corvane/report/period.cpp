#include "corvane/report/period.h"

#include "corvane/model/report.h"

namespace loom::corvane::report {

using model::ReportType;

Period Period::Day(Time now) {
  return {ReportType::kDaily, "日报", "日报 - " + now.Format(kDatePattern), now.StartOfDay(), now};
}

// By ISO 8601 a week belongs to the year of its Thursday.
Period Period::Week(Time now) {
  const Time monday = now.StartOfDay().AddDate(0, 0, -(now.Weekday() + 6) % 7);
  const Time thursday = monday.AddDate(0, 0, 3);
  const int year = thursday.Civil().year;
  const auto days_into_year =
      std::chrono::round<std::chrono::days>(thursday - Time::FromCivil({year}));
  const std::string title = fmt::format("周报 - {} 第{}周", year, days_into_year.count() / 7 + 1);
  return {ReportType::kWeekly, "周报", title, monday, now};
}

Period Period::Month(Time now) {
  const CivilTime date = now.Civil();
  const std::string title = fmt::format("月报 - {}年{}月", date.year, date.month);
  return {ReportType::kMonthly, "月报", title, now.StartOfMonth(), now};
}

std::optional<Period> Period::OfType(std::string_view type, Time now) {
  if (type == ReportType::kDaily) return Day(now);
  if (type == ReportType::kWeekly) return Week(now);
  if (type == ReportType::kMonthly) return Month(now);
  return std::nullopt;
}

}  // namespace loom::corvane::report
