/*
 * Checks cron expressions against fixed dates, and the scheduler against a clock that the test
 * moves by hand. Schedules are judged in China's zone unless the result is the same in any.
 */
#include <atomic>

#include "base/cron/schedule.h"
#include "base/cron/scheduler.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"

namespace loom::cron {
namespace {

Time At(std::string_view reading) {
  return MUST(Time::Parse(reading, kDateTimePattern, Zone::China()));
}

TEST(Schedule, FindsTheNextTime) {
  // A Friday on which 10:30 itself is due for some cases: the next time must lie strictly later.
  const Time friday = At("2025-01-31 10:30:00");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"* * * * *", "2025-01-31 10:31:00"},         {"30 10 * * *", "2025-02-01 10:30:00"},
      {"*/20 * ? * *", "2025-01-31 10:40:00"},      {"5/25 * * * *", "2025-01-31 10:55:00"},
      {"0 8-18/4,23 * * *", "2025-01-31 12:00:00"}, {"0 9 * * MON-fri", "2025-02-03 09:00:00"},
      {"0 0 * * 7", "2025-02-02 00:00:00"},         {"0 0 31 * *", "2025-03-31 00:00:00"},
      {"0 0 15 * tue", "2025-02-04 00:00:00"},      {"0 0 1 * tue", "2025-02-01 00:00:00"},
      {"0 0 29 feb *", "2028-02-29 00:00:00"},      {"@weekly", "2025-02-02 00:00:00"},
      {"@yearly", "2026-01-01 00:00:00"},           {"@every 1h30.7s", "2025-01-31 11:30:30"},
      {"@every 1ms", "2025-01-31 10:30:01"},
  };
  // "5/25" means minutes 5, 30 and 55. With both day fields set either one is enough, so "15 *
  // tue" gives Tuesday 4 February. "1h30.7s" loses its fraction, and 1ms is raised to a second.
  for (const auto& [expression, next] : cases) {
    EXPECT_EQ(MUST(Schedule::Parse(expression)).Next(friday, Zone::China()), At(next))
        << expression;
  }
  // 30 February never comes, so the search ends at its horizon.
  EXPECT_EQ(MUST(Schedule::Parse("0 0 30 2 *")).Next(friday), std::nullopt);
}

TEST(Schedule, RefusesMalformedExpressions) {
  for (const auto* expression :
       {"", "* * * *", "0 * * * * *", "60 * * * *", "* * 0 * *", "5-1 * * * *", "*/0 * * * *",
        "1,,2 * * * *", "* * * mon *", "1-2-3 * * * *", "@often", "@every", "@every soon"}) {
    EXPECT_FALSE(Schedule::Parse(expression)) << expression;
  }
}

TEST(Scheduler, FiresWhenDueSurvivesACrashAndSkipsMissedTimes) {
  test::ManualClock clock(At("2025-01-31 10:30:00"));
  std::atomic<int> runs = 0;
  Scheduler scheduler("test", clock);
  ASSERT_OK(scheduler.Add("*/5 * * * *", [&](const Context&) {
    if (++runs == 1) throw std::runtime_error("first run crashes");
  }));
  // One second short of 10:35 nothing runs; then comes the run that throws. The jump of an hour
  // passes twelve due times but adds a single run.
  const std::pair<Duration, int> steps[] = {{299s, 0}, {1s, 1}, {1h, 2}};
  for (const auto& step : steps) {
    ASSERT_TRUE(clock.AwaitTimers());
    clock.Advance(step.first);
    ASSERT_TRUE(test::Eventually([&] { return runs == step.second; }));
  }
  ASSERT_TRUE(clock.AwaitTimers());
  scheduler.Stop();
  // Counted again after Stop, so that a late extra run would show.
  EXPECT_EQ(runs, 2);
}

TEST(Scheduler, FiringsOverlapAndStopWaitsForThem) {
  test::ManualClock clock;
  // Two runs that block at the same time need threads of their own, hence the atomic.
  std::atomic<int> running = 0;
  Scheduler scheduler("test", clock);
  ASSERT_OK(scheduler.Add("@every 1s", [&](const Context& ctx) {
    ++running;
    ctx.Wait();
    // Keeps a run busy a little longer, so a Stop that did not wait would find `running` above 0.
    std::this_thread::sleep_for(20ms);
    --running;
  }));
  ASSERT_TRUE(clock.AdvanceUntil(1s, [&] { return running >= 2; }));
  scheduler.Stop();
  EXPECT_EQ(running, 0);
}

}  // namespace
}  // namespace loom::cron
