/*
 * Sums the figures of several days into one set of totals and derives income, completion and
 * budget use from them.
 */
#include "corvane/ledger/cockpit/metrics.h"

namespace loom::corvane::ledger {

AggregatedMetrics AggregateMetrics(std::span<const CockpitMetrics> days, std::string_view period) {
  AggregatedMetrics sum{.period = std::string(period)};
  if (days.empty()) return sum;
  double completed = 0;
  double tasks = 0;
  for (const CockpitMetrics& day : days) {
    sum.total_revenue += day.revenue;
    sum.total_cost += day.cost;
    completed += static_cast<double>(day.task_completed);
    tasks += static_cast<double>(day.task_total);
  }
  // Relies on the date order of `days`.
  sum.start_date = days.front().date;
  sum.end_date = days.back().date;
  sum.net_income = sum.total_revenue - sum.total_cost;
  // Weighted by tasks, not a mean of daily rates: 1 of 1 and 0 of 9 give 10 percent, not 50.
  sum.task_completion = tasks > 0 ? completed / tasks * 100 : 0;
  sum.budget_consumed = days.back().BudgetUsedPercent();
  return sum;
}

}  // namespace loom::corvane::ledger
