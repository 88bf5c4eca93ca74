/*
 * Describes the tables for a project's backup schedule and for the runs made under it. The
 * project_id is a number in both, unlike the string ids of up to 64 characters in the other
 * tables.
 */
#include "corvane/model/backup.h"

namespace loom::corvane::model {

// The unique project_id allows one schedule per project. By default it makes a full backup daily
// at 03:00, as "0 3 * * *" reads minute 0 of hour 3, and keeps it for 30 days.
const db::Table<BackupConfig>& BackupConfig::Table() {
  static const db::Table<BackupConfig> table{
      "backup_configs",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Unique().NotNull(),
          COLUMN(backup_type).Varchar(32).NotNull().Default(BackupType::kFull),
          COLUMN(cron_expr).Varchar(64).NotNull().Default("0 3 * * *"),
          COLUMN(retention_days).Default(30),
          COLUMN(remote_storage),
          COLUMN(enabled),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

// Each run stores its own backup_type, without a default, so it still tells what was backed up
// after the schedule changes.
const db::Table<BackupRecord>& BackupRecord::Table() {
  static const db::Table<BackupRecord> table{
      "backup_records",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index().NotNull(),
          COLUMN(config_id).Index(),
          COLUMN(backup_type).Varchar(32).NotNull(),
          COLUMN(file_size).Default(0),
          COLUMN(status).Varchar(16).NotNull().Default(BackupStatus::kPending),
          COLUMN(start_time).OmitEmpty(),
          COLUMN(end_time).OmitEmpty(),
          COLUMN(file_path).Varchar(512),
          COLUMN(checksum).Varchar(64),
          COLUMN(error_msg).OmitEmpty(),
          COLUMN(created_at),
          COLUMN(updated_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
