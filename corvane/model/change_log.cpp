#include "corvane/model/change_log.h"

namespace loom::corvane::model {

const db::Table<ChangeLog>& ChangeLog::Table() {
  static const db::Table<ChangeLog> table{
      "change_logs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(entity_type).Varchar(32).NotNull(),
          COLUMN(entity_id).Varchar(64).Index().NotNull(),
          COLUMN(action).Varchar(32).NotNull(),
          COLUMN(detail).Jsonb().Default("{}"),
          COLUMN(reason),
          COLUMN(operator_).Varchar(64),
          COLUMN(rollback_point),
          COLUMN(created_at).Index(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
