/*
 * Runs backups, checks them, restores from them and deletes them, keeping a database row beside
 * each file. RunBackup creates the row as running, has Produce make the file by type, and then
 * saves the row as completed or failed. RestoreBackup goes the other way: it checks the row and
 * the file and lets Restore pick the handler. Both hold the project's lock in busy_projects_ until
 * they return, so they never overlap for one project.
 */
#include "corvane/backup/backup_engine.h"

#include "base/core/paging.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "corvane/backup/code_backup.h"
#include "corvane/backup/full_backup.h"
#include "corvane/backup/knowledge_export.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::backup {
namespace {

using model::BackupRecord, model::BackupStatus, model::BackupType;

Error UnsupportedType(std::string_view type) { return Errorf("不支持的备份类型: {}", type); }

// Called before a file is read, so that an empty path and a vanished file each get a message of
// their own.
Result<void> RequireFile(const BackupRecord& record) {
  if (record.file_path.empty()) return Error("备份文件路径为空");
  if (!os::Exists(record.file_path)) return Errorf("备份文件不存在: {}", record.file_path);
  return {};
}

// Losses do not make a restore fail, they are spelled out in the message. With 2 skipped and 1
// truncated document it names both, joined by a semicolon; with neither it is the bare success
// text.
std::string RestoreSuccessMessage(const KnowledgeCounts& counts) {
  std::vector<std::string> losses;
  if (counts.skipped_docs > 0) {
    losses.push_back(fmt::format("{} 个文档因备份中原文缺失被跳过（未落库）", counts.skipped_docs));
  }
  if (counts.truncated_docs > 0) {
    losses.push_back(fmt::format("{} 个文档原文超过 100KB 被截断，还原内容不完整，建议重新上传原文",
                                 counts.truncated_docs));
  }
  return losses.empty() ? "还原成功" : "还原成功（部分文档不完整）：" + Join(losses, "；");
}

}  // namespace

// The parameters db and storage are moved from, so database_ is built from the members. That works
// because the class declares database_ after db_ and storage_, and members are initialized in the
// order of declaration.
BackupEngine::BackupEngine(db::Database db, const config::Config& config, Storage storage,
                           const config::StoreRoom& room, const Clock& clock,
                           const repository::KeptRows* rows)
    : db_(std::move(db)),
      multi_project_(config.platform.multi_project),
      storage_(std::move(storage)),
      room_(room),
      clock_(clock),
      rows_(rows),
      database_(db_, config.database, storage_) {}

Result<BackupRecord> BackupEngine::RunBackup(const Context& ctx, uint64_t project_id,
                                             std::string_view type) {
  const std::string project = std::to_string(project_id);
  const auto turn = TRY(busy_projects_.Lock(ctx, project));
  // Asks for no bytes, which tests whether the project is at its bound already. A refusal here
  // comes before the row is created and so leaves no record.
  TRY(room_.For(ctx, project, 0), "backup");
  BackupRecord record{.project_id = project_id,
                      .backup_type = std::string(type),
                      .status = BackupStatus::kRunning,
                      .start_time = db_.Now()};
  TRY(db_.Create(ctx, record), "create backup record");

  // Not unwrapped here: an early return would leave the row at running.
  Result<BackupFile> file = Produce(ctx, project_id, type);
  // Held until the record that counts the file is saved.
  std::optional<confine::ResourceGroup::Room> room;
  if (file) {
    if (auto kept = room_.ForWritten(ctx, project, static_cast<uint64_t>(file->size))) {
      room = std::move(*kept);
    } else {
      // The file exists but may not be kept. Replacing the result by the error sends the run down
      // the failed branch below.
      Storage::Discard(*file);
      file = kept.error().Wrap("backup");
    }
  }
  record.end_time = db_.Now();
  if (file) {
    record.status = BackupStatus::kCompleted;
    record.file_path = file->path;
    record.file_size = file->size;
    record.checksum = file->checksum;
  } else {
    record.status = BackupStatus::kFailed;
    record.error_msg = file.error().text();
  }

  // The context is detached so that a run which ended because ctx was cancelled can still have its
  // outcome saved.
  const Result<void> saved = db_.Save(ctx.Detached(), record);
  log::ErrorIfFailed(saved, "failed to update backup record", {{"record_id", record.id}});
  // The backup's own error goes first; a failed save is returned only if the file was made.
  TRY(file);
  TRY(saved, "failed to update backup record");
  return record;
}

Result<BackupFile> BackupEngine::Produce(const Context& ctx, uint64_t project_id,
                                         std::string_view type) const {
  if (type == BackupType::kDatabase) return database_.Create(ctx, project_id);
  if (type == BackupType::kCodeRepo) return BackupCodeRepo(ctx, storage_, project_id);
  if (type == BackupType::kKnowledgeBase)
    return BackupKnowledgeBase(ctx, db_, storage_, project_id);
  if (type != BackupType::kFull) return UnsupportedType(type);
  // Each part goes through Produce, not RunBackup: the project's lock is already held, and the
  // parts get no rows of their own here.
  return RunFullBackup(storage_, project_id, clock_,
                       [&](std::string_view part) { return Produce(ctx, project_id, part); });
}

db::Query<BackupRecord> BackupEngine::ListBackups(const Context& ctx, uint64_t project_id,
                                                  int64_t limit) const {
  return db_.From<BackupRecord>(ctx)
      .Where("project_id = ?", project_id)
      .Order("created_at DESC")
      .Limit(Paging{.per_page = limit}.Normalized().per_page);
}

Result<BackupRecord> BackupEngine::GetBackup(const Context& ctx, uint64_t project_id,
                                             uint64_t id) const {
  // FirstOrNone keeps a row that is not there apart from a read that failed, so only the former
  // becomes kErrNotFound.
  const auto record =
      TRY(db_.From<BackupRecord>(ctx).WhereID(id).Where("project_id = ?", project_id).FirstOrNone(),
          "get backup");
  if (!record) return AppError(kErrNotFound, "备份记录不存在");
  return *record;
}

// A full backup verifies by its manifest alone; its parts are not read.
Result<Verification> BackupEngine::VerifyBackup(const BackupRecord& record) const {
  TRY(RequireFile(record));
  const std::string checksum = TRY(CalculateChecksum(record.file_path), "计算校验和失败");
  // A mismatch is a result, not an error: the caller gets valid as false with the checksum found.
  // Errors are left for a file that is missing or cannot be read.
  const bool valid = checksum == record.checksum;
  if (!valid) {
    log::Warn("backup checksum mismatch",
              {{"backup_id", record.id}, {"expected", record.checksum}, {"actual", checksum}});
  }
  return Verification{record.id, valid, checksum};
}

Result<RestoreResult> BackupEngine::RestoreBackup(const Context& ctx, const BackupRecord& record) {
  // This and the file check come before the lock, so a restore that cannot work does not wait for
  // a running backup.
  if (record.status != BackupStatus::kCompleted) {
    return Errorf("备份未完成，无法还原 (status={})", record.status);
  }
  TRY(RequireFile(record));
  const auto turn = TRY(busy_projects_.Lock(ctx, std::to_string(record.project_id)));

  RestoreResult result{.backup_id = record.id,
                       .project_id = record.project_id,
                       .type = record.backup_type,
                       .started_at = clock_.Now()};
  // A failure returns from here, so success is set only on a result whose restore went through.
  TRY(Restore(ctx, record, result));
  result.finished_at = clock_.Now();
  result.success = true;
  result.message = RestoreSuccessMessage(result);
  log::Info("restore completed", {{"backup_id", record.id}, {"type", record.backup_type}});
  return result;
}

Result<void> BackupEngine::Restore(const Context& ctx, const BackupRecord& record,
                                   RestoreResult& result) const {
  const std::string& type = record.backup_type;
  if (type == BackupType::kDatabase) {
    // It would roll back every other project's data too.
    if (multi_project_) return AppError(kErrForbidden, "多项目宿主模式下不支持整库还原");
    TRY(database_.Restore(ctx, record));
    // Only after the restore has succeeded, since until then the counts still describe the rows in
    // place.
    if (rows_ != nullptr) rows_->Forget();
  } else if (type == BackupType::kCodeRepo) {
    result.target_dir = TRY(RestoreCodeRepo(ctx, storage_, room_, record));
  } else if (type == BackupType::kKnowledgeBase) {
    // Assigns just the counts that RestoreResult inherits; the ids, type and start time set by
    // RestoreBackup stay.
    static_cast<KnowledgeCounts&>(result) =
        TRY(RestoreKnowledgeBase(ctx, db_, storage_, room_, rows_, record));
  } else if (type == BackupType::kFull) {
    return Error("全量备份由 database / code_repo / knowledge_base 多个文件组成，请分别按类型还原");
  } else {
    return UnsupportedType(type);
  }
  return {};
}

// Of a full backup only the manifest goes; its three part files stay.
Result<void> BackupEngine::DeleteBackup(const Context& ctx, const BackupRecord& record) const {
  // A failed run has no path, so only its row is deleted. Where there is a file it goes first, and
  // trouble with it is merely logged: the row is deleted all the same.
  if (!record.file_path.empty()) {
    log::WarnIfFailed(Storage::DeleteBackup(record.file_path), "failed to delete backup file",
                      {{"path", record.file_path}});
  }
  TRY(db_.From<BackupRecord>(ctx).WhereID(record.id).Delete(), "delete backup record");
  log::Info("backup deleted", {{"backup_id", record.id}});
  return {};
}

}  // namespace loom::corvane::backup
