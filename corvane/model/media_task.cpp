/*
 * Maps media generation tasks to their table and tells which statuses are final.
 */
#include "corvane/model/media_task.h"

namespace loom::corvane::model {

bool IsTerminalMediaStatus(std::string_view status) {
  // The comparison is by content and exact, so "Succeeded" or an empty status counts as still
  // running, as does any status of the service that is not listed here. A new final status must be
  // added both to MediaStatus and to this list.
  return status == MediaStatus::kSucceeded || status == MediaStatus::kFailed ||
         status == MediaStatus::kExpired || status == MediaStatus::kCancelled ||
         status == MediaStatus::kTimeouted;
}

const db::Table<MediaTask>& MediaTask::Table() {
  // There is no `deleted_at`, so these rows have no soft deletion. `usage_units` defaults to 1 in
  // the column but to 0 in the struct.
  static const db::Table<MediaTask> table{
      "media_tasks",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(task_id).Varchar(128).Unique("idx_media_task_task_id").NotNull(),
          COLUMN(provider_task_id).Varchar(128).Index("idx_media_task_provider").Default(""),
          COLUMN(project_id).Varchar(64).Index("idx_media_task_project").Default(""),
          COLUMN(task_type).Varchar(16).Index().NotNull(),
          COLUMN(status).Varchar(32).Index().NotNull(),
          COLUMN(prompt),
          COLUMN(product_path),
          COLUMN(error),
          COLUMN(usage_units).Default(1),
          COLUMN(price_tier).Varchar(32).Default(""),
          COLUMN(unit_price).Decimal(14, 6).Default(0),
          COLUMN(cost).Decimal(14, 6).Default(0),
          COLUMN(created_by).Varchar(64).Default(""),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(done_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
