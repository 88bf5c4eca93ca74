#pragma once

#include "corvane/autoops/accounting/budget/budget_controller.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

// Where a project stands against its budgets, and bringing it to an end.
class BudgetHandler {
 public:
  BudgetHandler(db::Database db, autoops::BudgetController& budget)
      : db_(std::move(db)), budget_(budget) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GetBudgetState(Request& request);
  Result<Reply> TerminateProject(Request& request);
  Result<Reply> GetClosingReport(Request& request);

  const db::Database db_;
  autoops::BudgetController& budget_;
};

}  // namespace loom::corvane::handler
