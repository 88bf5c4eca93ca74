/*
 * The tests spend against the budget of project 7 through a governor on an engine database and
 * move a manual clock across day and week boundaries. Each verdict comes from CheckBudget, while
 * the fixture's `hooks` vector collects the name of every hook that fires, so a test can assert
 * both what was announced and in which order. The last test needs neither database nor clock and
 * calls EvaluateTiers directly.
 */
#include "corvane/agent/org/resource/resource_governor.h"

#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::agent {
namespace {

using ::testing::ElementsAre;

class GovernorTest : public ::testing::Test {
 protected:
  GovernorTest() {
    // Captures the bare pointer, which stays valid because the names passed in are string
    // literals.
    const auto noting = [this](const char* name) {
      return [this, name](const Context&, uint64_t, std::string_view) { hooks.push_back(name); };
    };
    governor.SetMeltdownHook(noting("meltdown"));
    governor.SetRecoverHook(noting("recover"));
    governor.SetApprovalHook(noting("approval"));
    governor.SetDegradeHook(
        [this](const Context&, uint64_t, bool on) { hooks.push_back(on ? "on" : "off"); });
    // With a daily budget of 10, each yuan spent is ten percent.
    MUST(governor.SetBudget(ctx, {.project_id = 7, .daily_budget = 10}));
  }

  void Spend(double yuan) {
    MUST(governor.RecordConsumption(ctx, {.project_id = 7, .cost = yuan}));
  }
  BudgetVerdict Check() { return governor.CheckBudget(ctx, 7, "a"); }

  const Context ctx = Context::Background();
  // A Sunday.
  test::ManualClock clock{Time::FromCivil({.year = 2025, .month = 6, .day = 15, .hour = 12})};
  // Gets the clock's address, so the clock has to be declared above it and destroyed after it.
  test::EngineDatabase db{{.clock = &clock}};
  ResourceGovernor governor{db};
  std::vector<std::string> hooks;
};

TEST_F(GovernorTest, TheApprovalBandIsAnnouncedOnceAndEndsWithItsPeriod) {
  Spend(8);
  EXPECT_EQ(Check().message, "项目 7 每日预算已消耗 80.0% (8.0000/10.0000)，超过警告阈值 80%");
  Spend(1);
  EXPECT_EQ(Check().action, "request_human_approval");
  EXPECT_EQ(Check().action, "request_human_approval");

  // Moves from Sunday noon to one o'clock on Monday: a new day and a new week in the same month.
  // The weekly cost therefore drops to 0, while the monthly one keeps 8 + 1 = 9.
  clock.Advance(13h);
  EXPECT_EQ(Check().action, "continue");
  EXPECT_THAT(hooks, ElementsAre("approval", "on", "off"));
  const auto budget = MUST(governor.GetBudgetStatus(ctx, 7));
  EXPECT_EQ(budget.current_weekly_cost, 0);
  EXPECT_EQ(budget.current_monthly_cost, 9);
}

TEST_F(GovernorTest, AMeltdownOutlastsTheDayAndEndsWithATopUp) {
  Spend(9.5);
  EXPECT_TRUE(Check().MustStop());
  // Leaves the meltdown standing, as does the new day that follows. Only the raise to 20 further
  // down brings "recover".
  ASSERT_OK(governor.SetBudget(ctx, {.project_id = 7, .daily_budget = -1, .weekly_budget = 99}));
  clock.Advance(24h);
  EXPECT_EQ(Check().message, "项目 7 预算已熔断，请联系管理员解除");
  EXPECT_TRUE(governor.ShouldMeltdown(ctx, 7));

  ASSERT_OK(governor.SetBudget(ctx, {.project_id = 7, .daily_budget = 20}));
  EXPECT_EQ(Check().action, "continue");
  EXPECT_THAT(hooks, ElementsAre("meltdown", "recover"));
}

TEST_F(GovernorTest, AnOverrideOnlyPostponesTheMeltdown) {
  ASSERT_OK(governor.SetBudget(ctx, {.project_id = 7, .total_budget_cap = 5}));
  Spend(5);
  // Zero hours give a window of one day, so the check at 23 hours passes and the one at exactly 24
  // stops. By then the daily cost has started afresh, and it is the total, 5 of 5, that stops the
  // project.
  ASSERT_OK(governor.OverrideMeltdown(ctx, 7, "u1", 0));
  clock.Advance(23h);
  EXPECT_EQ(Check().action, "continue");
  clock.Advance(1h);
  EXPECT_TRUE(Check().MustStop());
  EXPECT_TRUE(Check().MustStop());
  EXPECT_THAT(hooks, ElementsAre("meltdown"));

  // The spent window is forgotten once the meltdown it postponed has come.
  const auto budget = MUST(governor.GetBudgetStatus(ctx, 7));
  EXPECT_TRUE(budget.is_meltdown);
  EXPECT_EQ(budget.meltdown_override_until, std::nullopt);
  EXPECT_EQ(budget.meltdown_overridden_by, "");
}

TEST_F(GovernorTest, AThresholdOfZeroStandsForItsDefault) {
  ASSERT_OK(governor.SetBudget(
      ctx, {.project_id = 7, .warn_threshold_percent = 0, .meltdown_threshold_percent = 0}));
  const auto budget = MUST(governor.GetBudgetStatus(ctx, 7));
  EXPECT_EQ(budget.warn_threshold_percent, 0);
  EXPECT_EQ(budget.meltdown_threshold_percent, 0);

  // Taken literally, a threshold of 0% would be reached with nothing spent.
  EXPECT_EQ(Check().action, "continue");
  Spend(8);
  EXPECT_EQ(Check().message, "项目 7 每日预算已消耗 80.0% (8.0000/10.0000)，超过警告阈值 80%");
  Spend(1.5);
  EXPECT_EQ(Check().message, "项目 7 每日预算已消耗 95.0% (9.5000/10.0000)，达到熔断阈值 95%");
}

TEST_F(GovernorTest, ADisabledOrUnreadableBudgetStopsNobody) {
  Spend(50);
  ASSERT_OK(governor.SetBudget(ctx, {.project_id = 7, .enabled = false}));
  EXPECT_EQ(Check().action, "continue");
  // Enabled again before the database closes, so that the last verdict comes from the failed read
  // and not from the disabled budget.
  ASSERT_OK(governor.SetBudget(ctx, {.project_id = 7, .enabled = true}));
  db.Close();
  EXPECT_EQ(Check().action, "continue");
}

// At 92% and 93% both periods are in the approval band, and the daily one is named although the
// monthly share is higher. At 97% the monthly budget reaches the meltdown band, which outranks the
// shorter period. The huge total has no cap to be measured against and plays no part.
TEST(EvaluateTiersTest, TheWorstBandWinsAndThenTheShortestPeriod) {
  model::ResourceBudget budget{.daily_budget = 100,
                               .monthly_budget = 100,
                               .current_daily_cost = 92,
                               .current_monthly_cost = 93,
                               .total_cost = 1e9};
  EXPECT_THAT(EvaluateTiers(budget).message, ::testing::HasSubstr("每日"));
  budget.current_monthly_cost = 97;
  EXPECT_EQ(EvaluateTiers(budget).message,
            "项目 0 每月预算已消耗 97.0% (97.0000/100.0000)，达到熔断阈值 95%");
}

}  // namespace
}  // namespace loom::corvane::agent
