#include "skerrit/store/database.h"

#include "base/db/sqlite/sqlite.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "skerrit/model/client_state.h"
#include "skerrit/model/edge_command.h"
#include "skerrit/model/scan_file.h"
#include "skerrit/model/task_record.h"

namespace loom::skerrit::store {
namespace {

// The database holds the text of the user's documents, so its file is the user's alone before
// anything is written to it, and so are the journals beside it, which SQLite makes with the file's
// own mode. Those that an earlier start left wider are narrowed.
Result<void> KeepPrivate(const std::string& path) {
  constexpr int kGroupAndOthers = 077;
  TRY(os::AppendFile(path, "", os::kPrivateFileMode));
  for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = path + std::string(suffix);
    const Result<os::FileInfo> info = os::Stat(file);
    if (!info || (info->mode & kGroupAndOthers) == 0) continue;
    TRY(os::SetMode(file, info->mode & ~kGroupAndOthers));
  }
  return {};
}

}  // namespace

Result<db::Database> NewDB(const std::string& path, Clock& clock) {
  const Context ctx = Context::Background();
  TRY(os::MakeDirectories(os::DirName(path)), "create database dir failed");
  TRY(KeepPrivate(path), "keep the database to its user failed");
  db::Database db = TRY(db::OpenSqlite(ctx, path, {.clock = &clock}), "open sqlite failed");
  TRY(db.Exec(ctx, "PRAGMA journal_mode=WAL"), "set WAL mode failed");
  TRY(db.Exec(ctx, "PRAGMA busy_timeout=5000"), "set busy_timeout failed");
  return db;
}

Result<void> AutoMigrate(const db::Database& db) {
  return db.SyncSchema(
      Context::Background(),
      {&model::ScanFile::Table(), &model::TaskRecord::Table(), &model::ClientState::Table(),
       &model::LocalKBMeta::Table(), &model::EdgeCommand::Table()});
}

}  // namespace loom::skerrit::store
