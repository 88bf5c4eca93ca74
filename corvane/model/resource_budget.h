#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The resource governor's verdicts, in rising severity.
struct ResourceAction {
  static constexpr auto kContinue = "continue";
  static constexpr auto kWarnAndContinue = "warn_and_continue";
  static constexpr auto kRequestHumanApproval = "request_human_approval";
  static constexpr auto kMeltdownStop = "meltdown_stop";
};

// The resource governor's limits and counters for one project. Money is in yuan.
struct ResourceBudget {
  uint64_t id = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  uint64_t project_id = 0;
  double daily_budget = 0;      // 0 means no limit.
  double weekly_budget = 0;     // 0 means no limit.
  double monthly_budget = 0;    // 0 means no limit.
  double total_budget_cap = 0;  // 0 means no limit.
  double current_daily_cost = 0;
  double current_weekly_cost = 0;
  double current_monthly_cost = 0;
  double total_cost = 0;
  Time last_daily_reset;
  Time last_weekly_reset;
  Time last_monthly_reset;
  double warn_threshold_percent = 0;
  double limit_threshold_percent = 0;  // Percentage of a limit that restricts runs.
  double meltdown_threshold_percent = 0;
  bool is_meltdown = false;
  std::optional<Time> meltdown_at;
  std::string meltdown_reason;
  std::optional<Time> meltdown_override_until;
  std::string meltdown_overridden_by;
  bool enabled = false;

  static const db::Table<ResourceBudget>& Table();
};

// What one agent run consumed of the resource budget.
struct ResourceConsumption {
  uint64_t id = 0;
  Time created_at;
  uint64_t project_id = 0;
  std::string agent_id;
  std::string agent_run_id;
  std::string model;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  double cost = 0;  // In yuan.
  std::string budget_period;

  static const db::Table<ResourceConsumption>& Table();
};

}  // namespace loom::corvane::model
