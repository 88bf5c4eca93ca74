#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/number.h"
#include "base/db/database.h"
#include "corvane/model/ledger.h"

namespace loom::corvane::autoops {

// Begins queries that stay within one project. It borrows all three members.
struct ProjectRows {
  const Context& ctx;
  const db::Database& db;
  std::string_view project_id;

  template <db::Record R>
  db::Query<R> Of() const {
    return db.From<R>(ctx).Where("project_id = ?", project_id);
  }

  // The ledger keys projects by a positive number; 0 for an id that is none.
  uint64_t LedgerID() const { return ParseUint(project_id).value_or(0); }

  // The ledger's entries of one type, deleted ones included. None without a ledger id.
  db::Query<model::ProjectLedger> Ledger(std::string_view type) const {
    return db.From<model::ProjectLedger>(ctx).Unscoped().Where(
        "type = ? AND project_id = ? AND project_id <> 0", type, LedgerID());
  }
};

}  // namespace loom::corvane::autoops
