#pragma once

#include <cstdint>
#include <utility>

#include "corvane/ledger/budget.h"
#include "corvane/ledger/budget_watch.h"
#include "corvane/ledger/entry_book.h"

namespace loom::corvane::ledger {

// A project's books: whatever changes its spending or its budget has the budget checked afterwards,
// without waiting for that. Thread-safe.
class Service {
 public:
  Service(db::Database db, BudgetWatch& watch) : db_(std::move(db)), entries_(db_), watch_(watch) {}

  Result<model::ProjectLedger> AddEntry(const Context& ctx, uint64_t project_id,
                                        const EntryInput& input) const;
  Result<LocalBudget> SetLocalBudget(const Context& ctx, const LocalBudget& budget) const;
  Result<BudgetStatus> GetBudgetStatus(const Context& ctx, uint64_t project_id) const;

  const EntryBook& entries() const { return entries_; }

 private:
  const db::Database db_;
  const EntryBook entries_;
  BudgetWatch& watch_;
};

}  // namespace loom::corvane::ledger
