#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The direction in which money moved.
struct LedgerType {
  static constexpr auto kIncome = "income";
  static constexpr auto kExpense = "expense";
};

// What money moved for.
struct LedgerCategory {
  static constexpr auto kOther = "other";
  static constexpr auto kSalary = "salary";
  static constexpr auto kRevenue = "revenue";
  static constexpr auto kPurchase = "purchase";
  static constexpr auto kThirdParty = "third_party";
};

// An income or expense of a project.
struct ProjectLedger {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string type;      // A LedgerType.
  std::string category;  // A LedgerCategory.
  double amount = 0;     // In yuan, greater than 0.
  std::string description;
  std::string reference;
  Time occurred_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<ProjectLedger>& Table();
};

// What has been done about a budget alert.
struct BudgetAlertStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kNotified = "notified";
  static constexpr auto kPaused = "paused";
  static constexpr auto kResolved = "resolved";
};

// Raised when a project's expenses cross a budget threshold.
struct BudgetAlert {
  uint64_t id = 0;
  uint64_t project_id = 0;
  double threshold = 0;
  double used_pct = 0;  // Share of the budget used, in percent.
  std::string message;
  std::string status;  // A BudgetAlertStatus.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<BudgetAlert>& Table();
};

}  // namespace loom::corvane::model
