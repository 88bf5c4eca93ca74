#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace loom::corvane::ledger {

// One day of a project's figures.
struct CockpitMetrics {
  std::string date;  // YYYY-MM-DD.
  double revenue = 0;
  double cost = 0;  // The alert rules read it as the day's spending.
  double budget_total = 0;
  double budget_used = 0;
  int64_t task_pending = 0;
  int64_t task_redo = 0;
  int64_t task_completed = 0;
  int64_t task_total = 0;
  int64_t funnel_stuck_count = 0;
  double token_avg_cost = 0;  // Of a model call.
  double token_p95_cost = 0;
  std::map<std::string, double> role_success_rate;    // In percent.
  std::map<std::string, double> role_response_hours;  // The 95th percentile.

  // 0 without a budget.
  double PercentOfBudget(double amount) const {
    return budget_total > 0 ? amount / budget_total * 100 : 0;
  }
  double BudgetUsedPercent() const { return PercentOfBudget(budget_used); }
};

struct AggregatedMetrics {
  std::string period;
  std::string start_date;
  std::string end_date;
  double total_revenue = 0;
  double total_cost = 0;
  double net_income = 0;
  double task_completion = 0;  // In percent.
  double budget_consumed = 0;  // In percent, on the last day.
  int64_t active_alert_count = 0;
};
JSON_FIELDS(AggregatedMetrics, period, start_date, end_date, total_revenue, total_cost, net_income,
            task_completion, budget_consumed, active_alert_count);

// `days` are in date order. The alert count is left to the caller.
AggregatedMetrics AggregateMetrics(std::span<const CockpitMetrics> days, std::string_view period);

}  // namespace loom::corvane::ledger
