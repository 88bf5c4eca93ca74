#include "corvane/backup/database_backup.h"

#include "base/core/regex.h"
#include "base/core/scope_exit.h"
#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace loom::corvane::backup {
namespace {

// How often a restore that deadlocked is tried, in all.
constexpr int kRestoreAttempts = 3;

std::string Setting(std::string_view variable, std::string_view configured,
                    std::string_view fallback = "") {
  return FirstNonEmpty({os::GetEnv(variable), configured, fallback});
}

}  // namespace

Result<BackupFile> DatabaseBackup::Create(const Context& ctx, uint64_t project_id) const {
  TRY_OR(os::FindExecutable("pg_dump"),
         Error("pg_dump 未安装，无法执行数据库备份。请安装 PostgreSQL 客户端工具"));
  const std::string path =
      storage_.FreshPath(storage_.base_dir(), "db_backup", project_id, ".dump");

  // Dumped under a draft's name, so that an engine ended midway leaves no part of it kept.
  const std::string draft = os::DraftBeside(path);
  ScopeExit draft_removal([&draft] { std::ignore = os::Remove(draft); });
  const os::RunResult dump = os::Run(ctx, ToolCommand("pg_dump", {"-F", "c", "-f", draft}));
  log::ErrorIfFailed(dump.outcome, "pg_dump failed", {{"output", dump.out.text}, {"path", path}});
  TRY(dump.outcome, "pg_dump 执行失败: {}", dump.out.text);
  // Every project's rows: the engine's alone.
  TRY(os::SetMode(draft, os::kPrivateFileMode), "keep the backup private");
  TRY(os::NameDraft(draft, path), "name the backup file");
  draft_removal.Dismiss();

  const int64_t size = TRY(os::Stat(path), "stat backup file").size;
  const BackupFile file = TRY(FinalizeBackupFile(path, size, "数据库"));
  log::Info(
      "database backup completed",
      {{"project_id", project_id}, {"path", path}, {"size", size}, {"checksum", file.checksum}});
  return file;
}

Result<void> DatabaseBackup::Restore(const Context& ctx, const model::BackupRecord& record) const {
  TRY_OR(os::FindExecutable("pg_restore"),
         Error("pg_restore 未安装，无法执行数据库还原。请安装 PostgreSQL 客户端工具"));
  auto history = TRY(db_.From<model::BackupRecord>(ctx).Find(), "read backup records");

  const Result<void> restored = RunPgRestore(ctx, record.file_path);
  // A cancelled restore may have committed just before it was ended.
  if (restored || ctx.Done()) TRY(PutHistoryBack(std::move(history)), "write back backup records");
  TRY(restored);
  log::Info("database restore completed",
            {{"project_id", record.project_id}, {"path", record.file_path}});
  return {};
}

os::Command DatabaseBackup::ToolCommand(std::string program,
                                        const std::vector<std::string>& arguments) const {
  const std::string port = address_.port > 0 ? std::to_string(address_.port) : "";
  os::Command command{.program = std::move(program),
                      .args = {"-h", Setting("PGHOST", address_.host, "localhost"),  //
                               "-p", Setting("PGPORT", port, "5432"),                //
                               "-U", Setting("PGUSER", address_.user, "postgres"),   //
                               "-d", Setting("PGDATABASE", address_.name, "loomworks")},
                      .combine_output = true};
  command.args.insert(command.args.end(), arguments.begin(), arguments.end());
  if (const std::string password = Setting("PGPASSWORD", address_.password); !password.empty()) {
    command.env.push_back("PGPASSWORD=" + password);
  }
  return command;
}

Result<void> DatabaseBackup::RunPgRestore(const Context& ctx, const std::string& dump) const {
  const std::string list = os::JoinPath(storage_.base_dir(), crypto::ShortId(".restore-list-"));
  TRY(os::WriteFileExclusive(list, TRY(ListRestorableEntries(ctx, dump)), os::kPrivateFileMode));
  const ScopeExit removal([&] { std::ignore = os::Remove(list); });

  // The restore is one transaction, which the server may choose to end where it deadlocks with
  // the engine's own reads of the tables that it drops; nothing of it is then kept, and it is
  // tried again.
  os::RunResult restore;
  for (int attempt = 1; attempt <= kRestoreAttempts; ++attempt) {
    restore = os::Run(ctx, ToolCommand("pg_restore", {"--clean", "--if-exists", "--no-owner",
                                                      "--single-transaction", "-L", list, dump}));
    if (restore.outcome || restore.out.text.find("deadlock detected") == std::string::npos) break;
    log::Warn("pg_restore met a deadlock, trying again", {{"attempt", attempt}});
  }
  TRY(restore.outcome, "pg_restore 执行失败: {}", restore.out.text);
  return {};
}

// The dump's table of contents without the extensions that are installed: the engine's role usually
// does not own them, so it could neither drop them nor create them again.
Result<std::string> DatabaseBackup::ListRestorableEntries(const Context& ctx,
                                                          const std::string& dump) const {
  static const Regex kExtensionEntry(
      R"(^\d+; \d+ \d+ (?:EXTENSION -|COMMENT - EXTENSION) "?([^\s"]+))");
  const auto installed = TRY(db_.Scan<std::string>(ctx, "SELECT extname FROM pg_extension"));
  const os::RunResult listing = os::Run(ctx, {.program = "pg_restore", .args = {"-l", dump}});
  TRY(listing.outcome, "pg_restore 执行失败: {}", listing.err.text);

  std::vector<std::string> entries = Split(listing.out.text, "\n");
  std::erase_if(entries, [&](const std::string& entry) {
    const auto extension = kExtensionEntry.Find(entry);
    return extension && IsOneOf((*extension)[1], installed);
  });
  return Join(entries, "\n");
}

Result<void> DatabaseBackup::PutHistoryBack(std::vector<model::BackupRecord> history) const {
  const Context ctx = Context::Background();
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.From<model::BackupRecord>(ctx).Where("TRUE").Delete());
    TRY(tx.CreateAll(ctx, history));
    TRY(tx.Exec(
        ctx,
        "SELECT setval(pg_get_serial_sequence('backup_records', 'id'), MAX(id)) FROM backup_records"));
    return {};
  });
}

}  // namespace loom::corvane::backup
