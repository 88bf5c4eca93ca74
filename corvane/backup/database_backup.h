#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/os/run.h"
#include "corvane/backup/storage.h"
#include "corvane/config/config.h"
#include "corvane/model/backup.h"

namespace loom::corvane::backup {

// Dumps and restores the whole database with PostgreSQL's own tools. They connect where PGHOST,
// PGPORT, PGUSER, PGDATABASE and PGPASSWORD say, and otherwise as the engine does.
class DatabaseBackup {
 public:
  DatabaseBackup(db::Database db, config::DatabaseConfig address, const Storage& storage)
      : db_(std::move(db)), address_(std::move(address)), storage_(storage) {}

  Result<BackupFile> Create(const Context& ctx, uint64_t project_id) const;

  // All or nothing. The history of backups stays as it is now, not as it was in the dump.
  Result<void> Restore(const Context& ctx, const model::BackupRecord& record) const;

 private:
  os::Command ToolCommand(std::string program, const std::vector<std::string>& arguments) const;
  Result<void> RunPgRestore(const Context& ctx, const std::string& dump) const;
  Result<std::string> ListRestorableEntries(const Context& ctx, const std::string& dump) const;
  Result<void> PutHistoryBack(std::vector<model::BackupRecord> history) const;

  const db::Database db_;
  const config::DatabaseConfig address_;
  const Storage& storage_;
};

}  // namespace loom::corvane::backup
