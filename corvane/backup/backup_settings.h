#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/backup.h"

namespace loom::corvane::backup {

// What is empty, absent or not above zero stays as it is.
struct SettingsChange {
  std::string backup_type;
  std::string cron_expr;
  int64_t retention_days = 0;
  std::optional<bool> enabled;
};
JSON_FIELDS(SettingsChange, backup_type, cron_expr, retention_days, enabled);

// Each project's wishes for its backups. They are stored and shown; nothing runs on them.
class BackupSettings {
 public:
  explicit BackupSettings(db::Database db) : db_(std::move(db)) {}

  Result<std::optional<model::BackupConfig>> GetBackupConfig(const Context& ctx,
                                                             uint64_t project_id) const;
  Result<model::BackupConfig> SaveBackupConfig(const Context& ctx, uint64_t project_id,
                                               const SettingsChange& change) const;

 private:
  const db::Database db_;
};

}  // namespace loom::corvane::backup
