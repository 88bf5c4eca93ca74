#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "base/task/keyed_mutex.h"
#include "corvane/backup/database_backup.h"
#include "corvane/backup/knowledge_restore.h"
#include "corvane/backup/storage.h"
#include "corvane/config/config.h"
#include "corvane/config/store_room.h"
#include "corvane/model/backup.h"
#include "corvane/repository/kept_rows.h"

namespace loom::corvane::backup {

struct Verification {
  uint64_t backup_id = 0;
  bool valid = false;
  std::string checksum;  // As it is now.
};
JSON_FIELDS(Verification, backup_id, valid, checksum);

struct RestoreResult : KnowledgeCounts {
  uint64_t backup_id = 0;
  uint64_t project_id = 0;
  std::string type;
  bool success = false;
  std::string message;
  std::string target_dir;  // Of a restored code bundle.
  Time started_at;
  Time finished_at;
};
JSON_FIELDS(RestoreResult, backup_id, project_id, type, success,
            OMIT_EMPTY(message, bases_count, docs_count, skipped_docs, truncated_docs, target_dir),
            started_at, finished_at);

// Makes, checks, restores and deletes backups: each is a file and a row of `backup_records`. Every
// call runs to its end; the runs and restores of one project take turns. Thread-safe.
class BackupEngine {
 public:
  // What it keeps counts against the bound of the backup's project as `room` weighs it.
  // A database restored replaces the rows that `rows` counts, which then counts them anew.
  BackupEngine(db::Database db, const config::Config& config, Storage storage,
               const config::StoreRoom& room, const Clock& clock,
               const repository::KeptRows* rows = nullptr);

  // A run that fails is recorded too. One that would take the project past its bound is refused
  // (config::StoreRoom): before it starts where the project is there already, and else once its
  // size is known, its files removed.
  Result<model::BackupRecord> RunBackup(const Context& ctx, uint64_t project_id,
                                        std::string_view type);

  // Newest first. A limit outside 1 to 100 means 20. A record may carry long texts, so a list
  // reads the rows one at a time.
  db::Query<model::BackupRecord> ListBackups(const Context& ctx, uint64_t project_id,
                                             int64_t limit) const;
  // Another project's backup is as missing as one that never was. The calls below take its result.
  Result<model::BackupRecord> GetBackup(const Context& ctx, uint64_t project_id, uint64_t id) const;

  Result<Verification> VerifyBackup(const model::BackupRecord& record) const;
  Result<RestoreResult> RestoreBackup(const Context& ctx, const model::BackupRecord& record);
  Result<void> DeleteBackup(const Context& ctx, const model::BackupRecord& record) const;

 private:
  Result<BackupFile> Produce(const Context& ctx, uint64_t project_id, std::string_view type) const;
  Result<void> Restore(const Context& ctx, const model::BackupRecord& record,
                       RestoreResult& result) const;

  const db::Database db_;
  const bool multi_project_;
  const Storage storage_;
  const config::StoreRoom& room_;
  const Clock& clock_;
  const repository::KeptRows* const rows_;
  const DatabaseBackup database_;
  KeyedMutex busy_projects_;
};

}  // namespace loom::corvane::backup
