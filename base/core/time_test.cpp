/*
 * Checks reading, printing and calendar steps of Time, and the text form of Duration. Zones are
 * named in the calls, so results do not hang on the machine's own zone.
 */
#include "base/core/time.h"

#include "testing/basics/assertions.h"

namespace loom {
namespace {

TEST(Time, Rfc3339RoundTrips) {
  // The zero time prints as "Z" even in China's zone; the others keep +08:00.
  for (const std::string_view text :
       {"2024-02-29T23:59:59+08:00", "1969-12-31T00:00:00.12+08:00",
        "2024-05-01T08:00:00.000000001+08:00", "0001-01-01T00:00:00Z"}) {
    EXPECT_EQ(MUST(Time::ParseRfc3339(text)).Rfc3339Nano(Zone::China()), text);
  }
  // 17:13:20 at five hours west is 22:13:20 in UTC.
  EXPECT_EQ(MUST(Time::ParseRfc3339("2023-11-14T17:13:20.5-05:00")).UnixMilli(), 1700000000500);
  EXPECT_TRUE(MUST(Time::ParseRfc3339("0001-01-01T00:00:00Z")).IsZero());
}

TEST(Time, RefusesWhatIsNotATime) {
  for (const std::string_view text :
       {"", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:00:00",
        "2024-1-01T00:00:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zx",
        "2024-01-01T00:00:00+25:00"}) {
    EXPECT_FALSE(Time::ParseRfc3339(text)) << text;
  }
}

TEST(Time, CalendarArithmeticFollowsTheZone) {
  // In China this is 01:30 on Wednesday 31 January, so that day began at 16:00 UTC on the 30th.
  const Time evening = MUST(Time::ParseRfc3339("2024-01-30T17:30:00Z"));
  EXPECT_EQ(evening.StartOfDay(Zone::China()).Rfc3339(Zone::Utc()), "2024-01-30T16:00:00Z");
  EXPECT_EQ(evening.Weekday(Zone::China()), 3);
  // 30 February 2024 carries over to 1 March.
  EXPECT_EQ(evening.AddDate(0, 1, 0, Zone::Utc()).Format(kDatePattern, Zone::Utc()), "2024-03-01");
  EXPECT_EQ(evening.AddDate(0, -1, 0, Zone::Utc()).Format(kDatePattern, Zone::Utc()), "2023-12-30");
  EXPECT_EQ(evening.Truncate(1h), evening - 30min);
  EXPECT_EQ(evening - Time(), Duration::max());
}

TEST(Duration, ReadsAndPrints) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2160h", "2160h0m0s"}, {"65s", "1m5s"},     {"-1.5h", "-1h30m0s"},   {"0", "0s"},
      {".25s", "250ms"},      {"1500ns", "1.5µs"}, {"1m0.001s", "1m0.001s"}};
  for (const auto& [text, printed] : cases) {
    EXPECT_EQ(FormatDuration(MUST(ParseDuration(text))), printed);
  }
  // In turn: nothing, no unit, no number, an unknown unit, two dots, and more nanoseconds than 64
  // bits hold.
  for (const std::string_view text : {"", "5", "h", "1d", "1..5s", "9999999h"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

}  // namespace
}  // namespace loom
