#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/number.h"
#include "base/db/database.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/ledger.h"

namespace loom::corvane::autoops {

// The database as one piece of work sees it: every query is confined to one project.
struct ProjectRows {
  ProjectRows(Context context, db::Database database, std::string_view project)
      : ctx(std::move(context)), db(std::move(database)), project_id(project) {}

  template <db::Record R>
  db::Query<R> Of() const {
    return db.From<R>(ctx).Where("project_id = ?", project_id);
  }

  template <db::Record R>
  Result<void> Create(R record) const {
    record.project_id = project_id;
    return db.Create(ctx, std::move(record));
  }

  db::Query<model::AutoOpsTask> Task(std::string_view task_id) const {
    return Of<model::AutoOpsTask>().Where("task_id = ?", task_id);
  }

  // The ledger keys projects by a positive number; 0 for an id that is none.
  uint64_t LedgerID() const { return ParseUint(project_id).value_or(0); }

  // The ledger's entries of one type, deleted ones included. None without a ledger id.
  db::Query<model::ProjectLedger> Ledger(std::string_view type) const {
    return db.From<model::ProjectLedger>(ctx).Unscoped().Where(
        "type = ? AND project_id = ? AND project_id <> 0", type, LedgerID());
  }

  Context ctx;
  db::Database db;
  std::string project_id;
};

}  // namespace loom::corvane::autoops
