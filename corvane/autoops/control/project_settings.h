#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/autoops/accounting/billing.h"
#include "corvane/autoops/rounds/engine.h"
#include "corvane/config/row_room.h"

namespace loom::corvane::autoops {

// What is absent stays as it is. No value is checked for its range.
struct SettingsChange {
  std::optional<std::string> run_mode, terminate_goal, project_prompt, autonomy_level,
      kestrix_command, output_format, permission_mode;
  std::optional<bool> auto_ops_enabled, parallel_enabled, knowledge_review_enabled;
  std::optional<double> ai_budget, budget_total, budget_warn_pct, single_round_max_budget,
      price_input_per_million, price_cache_read_per_million, price_cache_write_per_million,
      price_output_per_million;
  std::optional<int64_t> review_every_rounds, resume_exempt_days, max_parallel, review_interval_sec,
      tick_interval_sec, default_interval_sec, max_rounds, max_exec_sec, tail_truncate_chars,
      jsonl_poll_interval_sec;
  std::optional<std::map<std::string, double>> budget_categories;
  std::optional<std::vector<std::string>> red_channel_rules;
  std::optional<std::string> owner;  // A user id; blank clears it.
};
JSON_FIELDS(SettingsChange, run_mode, terminate_goal, project_prompt, autonomy_level,
            kestrix_command, output_format, permission_mode, auto_ops_enabled, parallel_enabled,
            knowledge_review_enabled, ai_budget, budget_total, budget_warn_pct,
            single_round_max_budget, price_input_per_million, price_cache_read_per_million,
            price_cache_write_per_million, price_output_per_million, review_every_rounds,
            resume_exempt_days, max_parallel, review_interval_sec, tick_interval_sec,
            default_interval_sec, max_rounds, max_exec_sec, tail_truncate_chars,
            jsonl_poll_interval_sec, budget_categories, red_channel_rules, owner);

// The budgets of a project as they stood before a change.
struct PriorBudgets {
  double ai_budget = 0;
  double budget_total = 0;
};

// A project's auto-ops settings, as people and the platform read and change them. The goal, prompt
// and lists that a change sends are weighed against the project's room in `rows`
// (config::RowRoom). Thread-safe.
class ProjectSettings {
 public:
  ProjectSettings(db::Database db, const config::RowRoom& rows, AutoOpsEngine& engine,
                  const Billing& billing, BudgetController& budget)
      : db_(std::move(db)), rows_(rows), engine_(engine), billing_(billing), budget_(budget) {}

  // The settings with their defaults, and how the project stands.
  Result<Json> View(const Context& ctx, std::string_view project_id) const;

  // All or nothing. Gives the budgets as they were, or nothing for an empty change; the settings'
  // long texts are not read for them. A run mode that is not automatic pauses the loop, and a new
  // budget lifts a meltdown that it ends. The caller has checked the right to set the owner.
  Result<std::optional<PriorBudgets>> Update(const Context& ctx, std::string_view project_id,
                                             SettingsChange change) const;

 private:
  db::Database db_;
  const config::RowRoom& rows_;
  AutoOpsEngine& engine_;
  const Billing& billing_;
  BudgetController& budget_;
};

}  // namespace loom::corvane::autoops
