#pragma once

#include <cstdint>
#include <utility>

#include "corvane/config/row_room.h"
#include "corvane/ledger/budget.h"
#include "corvane/ledger/budget_watch.h"
#include "corvane/ledger/entry_book.h"

namespace loom::corvane::ledger {

// A project's books: whatever changes its spending or its budget has the budget checked afterwards,
// without waiting for that. What an entry keeps is weighed against the project's room in `rows`
// (config::RowRoom), and one past it is refused and writes nothing. Thread-safe.
class Service {
 public:
  Service(db::Database db, const config::RowRoom& rows, BudgetWatch& watch)
      : db_(std::move(db)), rows_(rows), entries_(db_), watch_(watch) {}

  Result<model::ProjectLedger> AddEntry(const Context& ctx, uint64_t project_id,
                                        const EntryInput& input) const;
  Result<LocalBudget> SetLocalBudget(const Context& ctx, const LocalBudget& budget) const;
  Result<BudgetStatus> GetBudgetStatus(const Context& ctx, uint64_t project_id) const;

  const EntryBook& entries() const { return entries_; }

 private:
  const db::Database db_;
  const config::RowRoom& rows_;
  const EntryBook entries_;
  BudgetWatch& watch_;
};

}  // namespace loom::corvane::ledger
