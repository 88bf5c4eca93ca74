#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "platform/repository/listing.h"

namespace loom::platform::service {

struct GlobalDashboard {
  int64_t total_users = 0;  // The active ones.
  int64_t total_companies = 0;
  int64_t total_projects = 0;
  int64_t active_projects = 0;
  int64_t total_instances = 0;
  int64_t healthy_instances = 0;
  int64_t abnormal_instances = 0;
  double total_recharge = 0;
  double total_consume = 0;
  int64_t total_tokens = 0;
  double agent_success_rate = 0;  // Percent of the provisioning log's lines.
  int64_t pending_tasks = 0;      // Projects being provisioned.
  double budget_burn_rate = 0;    // Percent.
  int64_t compliance_blocks = 0;  // Always 0; clients expect the key.
  int64_t online_ws_clients = 0;
};
JSON_FIELDS(GlobalDashboard, total_users, total_companies, total_projects, active_projects,
            total_instances, healthy_instances, abnormal_instances, total_recharge, total_consume,
            total_tokens, agent_success_rate, pending_tasks, budget_burn_rate, compliance_blocks,
            online_ws_clients);

struct TokenTotals {
  int64_t total_tokens = 0;
  double total_amount = 0;
};
JSON_FIELDS(TokenTotals, total_tokens, total_amount);

struct TokenStatRow {
  std::string label;
  int64_t tokens = 0;
  double amount = 0;  // Always 0: prompt records carry no price.
};
JSON_FIELDS(TokenStatRow, label, tokens, amount);

struct BudgetDriftItem {
  uint64_t project_id = 0;
  double total_budget = 0;
  double used_amount = 0;
  double settled = 0;
  double diff = 0;
  bool missing_row = false;  // The project has settled reports but no budget.
};
JSON_FIELDS(BudgetDriftItem, project_id, total_budget, used_amount, settled, diff, missing_row);

// Figures across all tenants. Token counts come from the prompt audit log. Thread-safe.
class AnalyticsService {
 public:
  explicit AnalyticsService(db::Database db) : db_(std::move(db)) {}

  // In these two a figure whose query fails is 0.
  GlobalDashboard GetGlobalDashboard(const Context& ctx, int64_t online_ws_clients) const;
  TokenTotals TokenOverview(const Context& ctx, const TimeRange& period) const;

  // The largest consumers by "model", "user" or "project".
  Result<std::vector<TokenStatRow>> TokenStatsByDim(const Context& ctx, std::string_view dimension,
                                                    const TimeRange& period, int64_t limit) const;

  // The projects whose used amount is further than `tolerance` from their settled reports: the
  // furthest first, then those without a budget.
  Result<std::vector<BudgetDriftItem>> BudgetDrift(const Context& ctx, double tolerance) const;

 private:
  db::Database db_;
};

}  // namespace loom::platform::service
