#pragma once

#include <cstdint>
#include <string>

#include "base/db/database.h"
#include "base/json/json.h"

namespace loom::corvane::ledger {

// What a project may spend, all time. Also the stored document.
struct LocalBudget {
  uint64_t project_id = 0;
  double total = 0;               // In yuan; 0 for no budget.
  double warn_threshold = 0;      // In percent; 0 stands for 80.
  double critical_threshold = 0;  // 0 stands for 95.
};
JSON_FIELDS(LocalBudget, project_id, total, warn_threshold, critical_threshold);

struct AlertLevel {
  static constexpr auto kOk = "ok";
  static constexpr auto kWarning = "warning";
  static constexpr auto kCritical = "critical";
  static constexpr auto kExhausted = "exhausted";
};

struct BudgetStatus {
  uint64_t project_id = 0;
  double total_budget = 0;
  double used_amount = 0;
  double remaining = 0;  // Negative when overspent.
  double used_pct = 0;
  std::string alert_level;  // An AlertLevel.
  LocalBudget budget;       // What it was measured against.
};
JSON_FIELDS(BudgetStatus, project_id, total_budget, used_amount, remaining, used_pct, alert_level);

// Stores the budget and gives it back with its thresholds filled in. They are not checked.
Result<LocalBudget> SaveLocalBudget(const Context& ctx, const db::Database& db, LocalBudget budget);

// Measures all of the project's expenses against its budget.
Result<BudgetStatus> GetBudgetStatus(const Context& ctx, const db::Database& db,
                                     uint64_t project_id);

}  // namespace loom::corvane::ledger
