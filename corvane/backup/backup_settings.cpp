/*
 * Reads and updates one project's backup settings, merging a partial change into the stored row or
 * into a new one.
 */
#include "corvane/backup/backup_settings.h"

#include "base/db/stored_form.h"

namespace loom::corvane::backup {

using model::BackupConfig;

Result<std::optional<BackupConfig>> BackupSettings::GetBackupConfig(const Context& ctx,
                                                                    uint64_t project_id) const {
  return TRY(db_.From<BackupConfig>(ctx).Where("project_id = ?", project_id).FirstOrNone(),
             "get backup config");
}

Result<BackupConfig> BackupSettings::SaveBackupConfig(const Context& ctx, uint64_t project_id,
                                                      const SettingsChange& change) const {
  // Both texts are checked before the row is read, so one that is too long changes nothing.
  TRY(db::CheckTextLength(BackupConfig::Table(), "backup_type", change.backup_type));
  TRY(db::CheckTextLength(BackupConfig::Table(), "cron_expr", change.cron_expr));
  // A project without settings starts from a new row that is enabled.
  BackupConfig config = TRY(GetBackupConfig(ctx, project_id))
                            .value_or(BackupConfig{.project_id = project_id, .enabled = true});
  if (!change.backup_type.empty()) config.backup_type = change.backup_type;
  if (!change.cron_expr.empty()) config.cron_expr = change.cron_expr;
  if (change.retention_days > 0) config.retention_days = change.retention_days;
  // Being optional, this can tell false from absent: false switches the setting off, while absent
  // keeps it. A retention of 0 has no such meaning and leaves the old number.
  config.enabled = change.enabled.value_or(config.enabled);
  TRY(db_.Save(ctx, config), "save backup config");
  return config;
}

}  // namespace loom::corvane::backup
