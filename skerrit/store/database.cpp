#include "skerrit/store/database.h"

#include "base/db/sqlite/sqlite.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "skerrit/model/client_state.h"
#include "skerrit/model/edge_command.h"
#include "skerrit/model/scan_file.h"
#include "skerrit/model/task_record.h"

namespace loom::skerrit::store {

Result<db::Database> NewDB(const std::string& path, Clock& clock) {
  const Context ctx = Context::Background();
  TRY(os::MakeDirectories(os::DirName(path)), "create database dir failed");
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
