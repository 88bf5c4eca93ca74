/*
 * Serves the backup routes of the verified project: its history, settings, runs, checks, restores
 * and deletions. Handlers that take an id go through NamedRecord, which looks the record up under
 * the verified project, and hand that record to the engine. Saving settings, running and restoring
 * also need the backup feature to be on, which is checked before the work starts.
 */
#include "corvane/handler/backup/backup_handler.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/base_feature.h"

namespace loom::corvane::handler {
namespace {

struct RunRequest {
  // 0 when the body names no project; the verified one is then used.
  uint64_t project_id = 0;
  std::string backup_type;
};
JSON_FIELDS(RunRequest, project_id, backup_type);

// Inherits the settings, so that the body can be handed to SaveBackupConfig as it is, with the
// project beside them.
struct ConfigRequest : backup::SettingsChange {
  uint64_t project_id = 0;
};
JSON_FIELDS(ConfigRequest, project_id, JSON_BASE(backup::SettingsChange));

// The verified project, which `named` may only repeat.
Result<uint64_t> Project(const Request& request, std::string refusal, uint64_t named = 0) {
  // Replaces the general error with the route's own message, which says what could not be done.
  TRY_OR(RequireProjectNumber(request), AppError(kErrInvalidRequest, std::move(refusal)));
  return RequireSameProjectIfNamed(request, named);
}

}  // namespace

void BackupHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/backup", this);
  routes.Get("/history", &BackupHandler::ListHistory);
  // The two fixed GET paths are registered ahead of "/:id", whose pattern they would fit as well.
  routes.Get("/config", &BackupHandler::GetConfig);
  routes.Put("/config", &BackupHandler::SaveConfig);
  routes.Post("/run", &BackupHandler::RunBackup);
  routes.Get("/:id", &BackupHandler::GetBackup);
  routes.Post("/verify/:id", &BackupHandler::VerifyBackup);
  routes.Post("/:id/restore", &BackupHandler::RestoreBackup);
  routes.Delete("/:id", &BackupHandler::DeleteBackup);
}

Result<Reply> BackupHandler::ListHistory(Request& request) {
  const uint64_t project = TRY(Project(request, "项目归属未注入，无法读取备份历史"));
  // A record may carry long texts, so the list is sent one record at a time.
  const auto backups =
      engine_.ListBackups(request.context(), project, request.IntQuery("limit", 0));
  return TRY(StreamRows(request, backups), "list backups");
}

Result<Reply> BackupHandler::GetConfig(Request& request) {
  const uint64_t project = TRY(Project(request, "项目归属未注入，无法读取备份配置"));
  // With nothing stored, the defaults below are answered without being written.
  if (auto stored = TRY(settings_.GetBackupConfig(request.context(), project)))
    return Ok(*std::move(stored));
  return Ok({{"project_id", project},
             {"backup_type", model::BackupType::kFull},
             {"cron_expr", "0 3 * * *"},
             {"retention_days", 30},
             {"enabled", true}});
}

Result<Reply> BackupHandler::SaveConfig(Request& request) {
  // A body that cannot be read is given this API's code for an invalid request, whatever code the
  // binding gave it.
  const auto body = TRY(WithCode(kErrInvalidRequest, request.Bind<ConfigRequest>()));
  const uint64_t project =
      TRY(Project(request, "项目归属未注入，无法保存备份配置", body.project_id));
  TRY(CheckFeature(request, project));
  return OkWithMsg("备份配置已保存",
                   TRY(settings_.SaveBackupConfig(request.context(), project, body)));
}

Result<Reply> BackupHandler::RunBackup(Request& request) {
  const auto body = TRY(WithCode(kErrInvalidRequest, request.Bind<RunRequest>()));
  const uint64_t project = TRY(Project(request, "项目归属未注入，无法执行备份", body.project_id));
  TRY(CheckFeature(request, project));
  // Only the length is checked here, since the type is stored in the record. An unknown type such
  // as "weekly" goes on to the engine, which refuses it and leaves a failed record in the history.
  TRY(db::CheckTextLength(model::BackupRecord::Table(), "backup_type", body.backup_type));

  const std::string type = FirstNonEmpty({body.backup_type, model::BackupType::kFull});
  // Kept as a Result, so that a failure is logged with its project and type before TRY returns it
  // to the client.
  const auto record = engine_.RunBackup(request.context(), project, type);
  log::ErrorIfFailed(record, "backup failed", {{"project_id", project}, {"type", type}});
  return OkWithMsg("备份执行完成", TRY(record));
}

Result<Reply> BackupHandler::GetBackup(Request& request) { return Ok(TRY(NamedRecord(request))); }

// Does not ask for the feature, so existing backups can still be checked while it is off.
Result<Reply> BackupHandler::VerifyBackup(Request& request) {
  const auto record = TRY(NamedRecord(request));
  return Ok(TRY(engine_.VerifyBackup(record)));
}

Result<Reply> BackupHandler::RestoreBackup(Request& request) {
  const auto record = TRY(NamedRecord(request));
  TRY(CheckFeature(request, record.project_id));
  const auto result = engine_.RestoreBackup(request.context(), record);
  log::ErrorIfFailed(result, "restore failed",
                     {{"backup_id", record.id}, {"type", record.backup_type}});
  return Ok(TRY(result));
}

Result<Reply> BackupHandler::DeleteBackup(Request& request) {
  const auto record = TRY(NamedRecord(request));
  TRY(engine_.DeleteBackup(request.context(), record));
  return OkWithMsg("备份已删除");
}

// The project is part of the lookup, so the id of another project's backup answers as not found
// and does not reveal that it exists.
Result<model::BackupRecord> BackupHandler::NamedRecord(const Request& request) const {
  const uint64_t id =
      TRY_OR(request.UintParam("id"), AppError(kErrInvalidRequest, "备份ID格式无效"));
  return engine_.GetBackup(request.context(), TRY(RequireProjectNumber(request)), id);
}

Result<void> BackupHandler::CheckFeature(const Request& request, uint64_t project_id) const {
  return flags_.RequireEnabled(request.context(), project_id, model::FeatureKey::kBackup,
                               "备份系统功能未开启，请先在功能开关中启用");
}

}  // namespace loom::corvane::handler
