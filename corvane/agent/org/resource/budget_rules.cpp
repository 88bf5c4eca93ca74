/*
 * Computes a budget's verdict, its period resets and its permitted changes, without touching the
 * database or the clock: the caller passes in the time and saves the result. Both the verdict and
 * the check of a change work on effective thresholds, in which defaults stand in for unset values.
 * Counters should be reset before they are judged, or the spending of a past period still counts.
 */
#include "corvane/agent/org/resource/budget_rules.h"

#include <array>
#include <string_view>

#include "corvane/errors/errors.h"

namespace loom::corvane::agent {
namespace {

using model::ResourceAction, model::ResourceBudget;

constexpr double kDefaultWarnPercent = 80;
constexpr double kDefaultLimitPercent = 90;
constexpr double kDefaultMeltdownPercent = 95;

struct Thresholds {
  double warn;
  double limit;
  double meltdown;
};

// A stored value of zero or less means unset. A budget that stores just a warning of 92 is
// therefore read as 92, 90 and 95, which Validate refuses as out of order.
Thresholds EffectiveThresholds(const ResourceBudget& budget) {
  const auto set_or = [](double stored, double fallback) { return stored > 0 ? stored : fallback; };
  return {set_or(budget.warn_threshold_percent, kDefaultWarnPercent),
          set_or(budget.limit_threshold_percent, kDefaultLimitPercent),
          set_or(budget.meltdown_threshold_percent, kDefaultMeltdownPercent)};
}

struct Period {
  std::string_view label;
  double spent;
  double cap;
};

struct Band {
  const char* action;
  double percent;
  std::string wording;
};

// Equal neighbours are allowed, so 90, 90 and 95 pass, while 101 fails in whichever band it
// stands.
Result<void> Validate(const Thresholds& percent) {
  for (const auto& [label, value] :
       {std::pair{"预警", percent.warn}, std::pair{"限速", percent.limit},
        std::pair{"熔断", percent.meltdown}}) {
    if (value <= 100) continue;
    return AppErrorf(
        kErrValidation,
        "{}阈值为预算百分比，不能超过 100%（当前 {:.0f}%）；需要更高消耗上限请调大对应预算额度",
        label, value);
  }
  if (percent.warn <= percent.limit && percent.limit <= percent.meltdown) return {};
  return AppErrorf(kErrValidation,
                   "阈值档位必须满足 预警 ≤ 限速 ≤ 熔断"
                   "（当前有效值：预警 {:.0f}% / 限速 {:.0f}% / 熔断 {:.0f}%）",
                   percent.warn, percent.limit, percent.meltdown);
}

Time StartOfWeek(Time now) {
  // Counting Sunday as 0, Monday gives 0 days back, Wednesday 2 and Sunday 6.
  const int days_since_monday = (now.Weekday() + 6) % 7;
  return now.StartOfDay().AddDate(0, 0, -days_since_monday);
}

}  // namespace

BudgetVerdict EvaluateTiers(const ResourceBudget& budget) {
  const auto [warn, limit, meltdown] = EffectiveThresholds(budget);
  const std::array<Band, 3> worst_first{{
      {ResourceAction::kMeltdownStop, meltdown, fmt::format("达到熔断阈值 {:.0f}%", meltdown)},
      {ResourceAction::kRequestHumanApproval, limit,
       fmt::format("达到限速阈值 {:.0f}%，需人工审批", limit)},
      {ResourceAction::kWarnAndContinue, warn, fmt::format("超过警告阈值 {:.0f}%", warn)},
  }};
  const std::array<Period, 4> periods{{
      {"每日", budget.current_daily_cost, budget.daily_budget},
      {"每周", budget.current_weekly_cost, budget.weekly_budget},
      {"每月", budget.current_monthly_cost, budget.monthly_budget},
      {"总计", budget.total_cost, budget.total_budget_cap},
  }};
  // Bands outside, periods inside: the worst band wins over the shortest period. With the default
  // thresholds, 9.1 of 10 spent today (91%) and 48 of 50 this week (96%) give a meltdown for the
  // week, not an approval for the day.
  for (const Band& band : worst_first) {
    for (const auto& [label, spent, cap] : periods) {
      // A cap of zero or less means no cap, and skipping it also avoids a division by zero.
      if (cap <= 0) continue;
      const double used = spent / cap * 100;
      // Reaching the threshold is enough: exactly 95% melts down at 95.
      if (used < band.percent) continue;
      return {band.action, fmt::format("项目 {} {}预算已消耗 {:.1f}% ({:.4f}/{:.4f})，{}",
                                       budget.project_id, label, used, spent, cap, band.wording)};
    }
  }
  return {};
}

bool ResetElapsedPeriods(ResourceBudget& budget, Time now) {
  bool changed = false;
  // Any time within the period serves as the mark. Last reset on Tuesday at 23:50 and now
  // Wednesday 00:10, the day's counter is zeroed and the week's kept. The total has no period and
  // is never reset.
  const auto reset = [&](double& counter, Time& last_reset, Time period_start) {
    if (last_reset >= period_start) return;
    counter = 0;
    last_reset = now;
    changed = true;
  };
  reset(budget.current_daily_cost, budget.last_daily_reset, now.StartOfDay());
  reset(budget.current_weekly_cost, budget.last_weekly_reset, StartOfWeek(now));
  reset(budget.current_monthly_cost, budget.last_monthly_reset, now.StartOfMonth());
  return changed;
}

Result<ResourceBudget> ChangedBudget(ResourceBudget budget, const BudgetInput& input) {
  const auto take = [](double& stored, std::optional<double> given) {
    // Zero is taken as a value: it removes a cap, or puts a threshold back to its default.
    if (given && *given >= 0) stored = *given;
  };
  take(budget.daily_budget, input.daily_budget);
  take(budget.weekly_budget, input.weekly_budget);
  take(budget.monthly_budget, input.monthly_budget);
  take(budget.total_budget_cap, input.total_budget_cap);
  take(budget.warn_threshold_percent, input.warn_threshold_percent);
  take(budget.limit_threshold_percent, input.limit_threshold_percent);
  take(budget.meltdown_threshold_percent, input.meltdown_threshold_percent);
  budget.enabled = input.enabled.value_or(budget.enabled);
  // Checks the merged result, not the input alone: a limit lowered to 70 fails against a warning
  // left at 80. `budget` is a copy, so a refusal leaves the caller's as it was.
  TRY(Validate(EffectiveThresholds(budget)));
  return budget;
}

}  // namespace loom::corvane::agent
