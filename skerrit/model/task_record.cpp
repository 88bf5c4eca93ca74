#include "skerrit/model/task_record.h"

namespace loom::skerrit::model {

const db::Table<TaskRecord>& TaskRecord::Table() {
  static const db::Table<TaskRecord> table{
      "task_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(task_id).Varchar(64).Unique().NotNull(),
          COLUMN(command).Varchar(64).NotNull(),
          COLUMN(payload),
          COLUMN(callback_url).Varchar(512),
          COLUMN(status).Varchar(32).Index().Default(TaskStatus::kReceived),
          COLUMN(result),
          COLUMN(error_msg),
          COLUMN(received_at),
          COLUMN(started_at),
          COLUMN(completed_at),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::skerrit::model
