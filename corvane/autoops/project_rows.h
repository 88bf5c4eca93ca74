#pragma once

#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::autoops {

// The database as one piece of work sees it: every query is confined to one project.
struct ProjectRows {
  Context ctx;
  db::Database db;
  std::string project_id;

  template <typename Record>
  db::Query<Record> Of() const {
    return db.From<Record>(ctx).Where("project_id = ?", project_id);
  }

  db::Query<model::AutoOpsTask> Task(std::string_view task_id) const {
    return Of<model::AutoOpsTask>().Where("task_id = ?", task_id);
  }

  template <typename Record>
  Result<void> Create(Record record) const {
    record.project_id = project_id;
    return db.Create(ctx, record);
  }
};

}  // namespace loom::corvane::autoops
