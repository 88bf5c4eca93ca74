/*
 * Adds ledger entries and sets budgets for a project, and asks the watch for a budget check once
 * the write has succeeded. Reading the budget status triggers no check.
 */
#include "corvane/ledger/service.h"

namespace loom::corvane::ledger {

Result<model::ProjectLedger> Service::AddEntry(const Context& ctx, uint64_t project_id,
                                               const EntryInput& input) const {
  model::ProjectLedger entry;
  const uint64_t kept =
      input.type.size() + input.category.size() + input.description.size() + input.reference.size();
  // The entry is written inside the callback, so the room check can refuse it first. On failure
  // `TRY` returns here and no budget check is dispatched.
  TRY(rows_.Keep(ctx, std::to_string(project_id), kept, [&]() -> Result<void> {
    entry = TRY(entries_.AddEntry(ctx, project_id, input));
    return {};
  }));
  watch_.DispatchBudgetCheck(project_id);
  return entry;
}

Result<LocalBudget> Service::SetLocalBudget(const Context& ctx, const LocalBudget& budget) const {
  const LocalBudget stored = TRY(SaveLocalBudget(ctx, db_, budget));
  watch_.DispatchBudgetCheck(budget.project_id);
  return stored;
}

Result<BudgetStatus> Service::GetBudgetStatus(const Context& ctx, uint64_t project_id) const {
  return ledger::GetBudgetStatus(ctx, db_, project_id);
}

}  // namespace loom::corvane::ledger
