#pragma once

#include <optional>
#include <vector>

#include "corvane/config/row_room.h"
#include "corvane/llm/gateway.h"
#include "corvane/onboard/session_store.h"

namespace loom::corvane::onboard {

struct RoleNeed {
  std::string role;
  std::string responsibility;
  int64_t headcount = 0;
};
JSON_FIELDS(RoleNeed, role, responsibility, headcount);

struct BudgetHint {
  double total_budget = 0;
  double ai_budget = 0;
};
JSON_FIELDS(BudgetHint, total_budget, ai_budget);

struct ProjectStrategy {
  std::optional<std::vector<std::string>> milestones;
  std::optional<std::vector<std::string>> key_path;
  std::optional<std::vector<std::string>> objective_breakdown;
  std::optional<std::vector<RoleNeed>> roles_needed;
  BudgetHint budget_hint;
};
JSON_FIELDS(ProjectStrategy, milestones, key_path, objective_breakdown, roles_needed, budget_hint);

// Drafts the execution strategy that a person edits and confirms before auto-ops may start. Neither
// step looks at the session's status. A confirmed strategy is weighed against the session's
// project's room in `rows` (config::RowRoom). Thread-safe.
class StrategyGenerator {
 public:
  StrategyGenerator(const db::Database& db, const config::RowRoom& rows, llm::Gateway& llm)
      : sessions_(db), rows_(rows), llm_(llm) {}

  // Stores nothing. An unusable answer is asked for again; a failed call is not.
  Result<ProjectStrategy> GenerateStrategy(const Context& ctx, std::string_view session_id) const;

  Result<void> ConfirmStrategy(const Context& ctx, std::string_view session_id,
                               ProjectStrategy strategy) const;

 private:
  const SessionStore sessions_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::onboard
