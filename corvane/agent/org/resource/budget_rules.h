// The arithmetic of a resource budget: its bands, its periods and what may be set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/result.h"
#include "base/json/fields.h"
#include "corvane/model/resource_budget.h"

namespace loom::corvane::agent {

struct BudgetVerdict {
  std::string action = model::ResourceAction::kContinue;
  std::string message;  // Empty for kContinue.

  // Work goes on after every other verdict.
  bool MustStop() const { return action == model::ResourceAction::kMeltdownStop; }
};

// A change of a budget. What is absent or negative stays as it is.
struct BudgetInput {
  uint64_t project_id = 0;
  std::optional<double> daily_budget;
  std::optional<double> weekly_budget;
  std::optional<double> monthly_budget;
  std::optional<double> total_budget_cap;
  std::optional<double> warn_threshold_percent;
  std::optional<double> limit_threshold_percent;
  std::optional<double> meltdown_threshold_percent;
  std::optional<bool> enabled;
};
JSON_FIELDS(BudgetInput, project_id, daily_budget, weekly_budget, monthly_budget, total_budget_cap,
            warn_threshold_percent, limit_threshold_percent, meltdown_threshold_percent, enabled);

// The worst band that any capped counter has reached; among equals, that of the shortest period.
BudgetVerdict EvaluateTiers(const model::ResourceBudget& budget);

// Zeroes the counters whose local day, week (from Monday) or month is over. Returns whether any
// was.
bool ResetElapsedPeriods(model::ResourceBudget& budget, Time now);

// `budget` with the change made, unless its thresholds would then be out of range or of order.
Result<model::ResourceBudget> ChangedBudget(model::ResourceBudget budget, const BudgetInput& input);

}  // namespace loom::corvane::agent
