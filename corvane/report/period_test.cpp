#include "corvane/report/period.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::report {
namespace {

TEST(ReportPeriod, AWeekBeginsOnMondayAndBelongsToTheYearOfItsThursday) {
  const struct {
    CivilTime now;
    std::string_view monday;
    std::string_view title;
  } cases[] = {{{2027, 1, 1, 9}, "2026-12-28", "周报 - 2026 第53周"},
               {{2027, 1, 3, 23}, "2026-12-28", "周报 - 2026 第53周"},
               {{2027, 1, 4}, "2027-01-04", "周报 - 2027 第1周"},
               {{2025, 12, 29}, "2025-12-29", "周报 - 2026 第1周"}};
  for (const auto& [now, monday, title] : cases) {
    const Period week = Period::Week(Time::FromCivil(now));
    EXPECT_EQ(week.start, MUST(Time::Parse(monday, kDatePattern)));
    EXPECT_EQ(week.title, title);
  }
}

}  // namespace
}  // namespace loom::corvane::report
