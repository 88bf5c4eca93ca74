/*
 * Checks score, word and on-track flag together, one table row for each mix of deductions.
 */
#include "corvane/strategy/health_rules.h"

#include "testing/basics/assertions.h"

namespace loom::corvane::strategy {
namespace {

TEST(HealthRulesTest, DeductionsAddUp) {
  // In the second row 12 points go for overdue milestones and 10 for none in progress, while 30
  // days do not yet count as slow. The fourth row loses 40, 20 and 10.
  const struct {
    MilestoneProgress milestones;
    int plan_days;
    std::string expected;
  } cases[] = {
      {{}, 1, "50 warning false"},
      {{.total = 10, .overdue = 3, .completed = 2}, 30, "78 warning false"},
      {{.total = 1, .overdue = 1}, 10, "50 warning false"},
      {{.total = 1, .overdue = 1}, 31, "30 critical false"},
      {{.total = 10, .completed = 3}, 99, "90 healthy true"},
      {{.total = 3, .in_progress = 1}, 99, "80 healthy false"},
      {{.total = 2, .completed = 2}, 99, "100 healthy true"},
  };
  for (const auto& [milestones, plan_days, expected] : cases) {
    const HealthRating rating = RateByRules(milestones, std::chrono::days(plan_days));
    EXPECT_EQ(fmt::format("{} {} {}", rating.score, rating.overall, rating.on_track), expected);
  }
}

}  // namespace
}  // namespace loom::corvane::strategy
