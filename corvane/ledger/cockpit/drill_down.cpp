/*
 * Folds daily rows into one summary for the project and one for each role in a single pass, then
 * works out the unit token values from the finished sums. Tokens are summed beside the summaries,
 * which have no field for them.
 */
#include "corvane/ledger/cockpit/drill_down.h"

#include <map>

namespace loom::corvane::ledger {
namespace {

constexpr double kLeadValue = 100;

// A value of 5 over 2,000,000 tokens gives 2.5. Without tokens the result is 0, which avoids a
// division by zero.
double CalcUnitTokenValue(double value, int64_t tokens) {
  return tokens > 0 ? value / static_cast<double>(tokens) * 1'000'000 : 0;
}

void Add(const model::AmoebaDailyStat& day, AmoebaProjectSummary& project) {
  project.token_cost += day.token_cost;
  project.value_attributed += day.value_attributed;
  project.internal_income += day.internal_income;
  project.internal_cost += day.internal_cost;
  project.total_tasks += day.task_count;
  project.total_successes += day.success_count;
}

void Add(const model::AmoebaDailyStat& day, AmoebaRoleSummary& role) {
  role.token_cost += day.token_cost;
  role.leads += day.leads_attributed;
  role.won += day.success_count;
  role.revenue += day.revenue_attributed;
  role.internal_income += day.internal_income;
  role.internal_cost += day.internal_cost;
}

}  // namespace

AmoebaDrillDown CalcDrillDown(std::span<const model::AmoebaDailyStat> stats) {
  // Leaves `roles` absent, not an empty list.
  if (stats.empty()) return {};
  AmoebaProjectSummary project;
  int64_t project_tokens = 0;
  std::map<std::string, AmoebaRoleSummary> roles;
  std::map<std::string, int64_t> role_tokens;
  for (const auto& day : stats) {
    const int64_t tokens = day.token_input + day.token_output + day.token_cache_read;
    Add(day, project);
    // The first row of a role creates its summary with zeros.
    Add(day, roles[day.role_id]);
    project_tokens += tokens;
    role_tokens[day.role_id] += tokens;
  }

  project.unit_token_value = CalcUnitTokenValue(project.value_attributed, project_tokens);
  std::vector<AmoebaRoleSummary> summaries;
  // The map is sorted by key, so roles come out in the order of their ids.
  for (auto& [id, role] : roles) {
    // 3 leads and a revenue of 200 make 500. The project's value comes from value_attributed
    // instead.
    const double value = static_cast<double>(role.leads) * kLeadValue + role.revenue;
    role.role_id = id;
    role.unit_token_value = CalcUnitTokenValue(value, role_tokens[id]);
    summaries.push_back(role);
  }
  return {.project_summary = project, .roles = summaries};
}

}  // namespace loom::corvane::ledger
