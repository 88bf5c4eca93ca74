#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// Where one project stands against its budgets.
struct BudgetState {
  uint64_t id = 0;
  std::string project_id;
  double total_budget = 0;  // In yuan.
  double total_used = 0;    // The ledger's expenses, in yuan.
  double ai_budget = 0;     // In yuan.
  double ai_used = 0;       // In yuan.
  std::string categ_used;   // JSON object from a category to its spending.
  double warn_percent = 0;
  bool warned = false;
  bool meltdown = false;
  bool ai_meltdown = false;
  bool total_meltdown = false;
  bool degrade_mode = false;
  bool terminated = false;
  std::optional<Time> paused_at;
  Time created_at;
  Time updated_at;

  static const db::Table<BudgetState>& Table();
};

}  // namespace loom::corvane::model
