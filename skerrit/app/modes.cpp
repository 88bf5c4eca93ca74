#include "skerrit/app/modes.h"

#include <cstdio>
#include <cstdlib>

#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/log/setup.h"
#include "base/os/descriptor_limit.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/path.h"
#include "base/os/signals.h"
#include "protocol/build_info.h"
#include "skerrit/app/node.h"
#include "skerrit/config/config_file.h"
#include "skerrit/store/database.h"

namespace loom::skerrit::app {
namespace {

constexpr Duration kShutdownTimeout = 10s;

void EnsureClientID(config::Config& config, const std::string& path) {
  if (!config.edge.client_id.empty()) return;
  config.edge.client_id = crypto::NewUuid();
  log::WarnIfFailed(config::Save(config, path),
                    "persist client_id failed (will regenerate next start)", {{"path", path}});
}

db::Database OpenStoreOrDie(const std::string& path) {
  const Result<db::Database> db = store::NewDB(path, SystemClock());
  if (!db) log::Fatal("init sqlite failed", {{"error", db.error()}});
  log::Info("sqlite database initialized", {{"path", path}});
  if (const Result<void> migrated = store::AutoMigrate(*db); !migrated) {
    log::Fatal("auto migrate failed", {{"error", migrated.error()}});
  }
  log::Info("auto migrate completed");
  return *db;
}

// Its configuration (with its key), its store and its logs are its user's alone, as what it makes
// now is made: those of their folders below the working directory that an earlier run made for
// anyone to list are narrowed. The user's folders elsewhere are left as they are.
void NarrowTheFolders(const config::Config& config, const std::string& path) {
  const Result<std::string> working = os::WorkingDirectory();
  if (!working) return;
  for (const std::string& file : {path, config.database.path, config.log.file}) {
    log::WarnIfFailed(
        os::NarrowDirectoryBelow(*working, os::DirName(file), os::kPrivateDirectoryMode),
        "narrowing a folder of the node's failed", {{"folder", os::DirName(file)}});
  }
}

void ShutDown(Node& node, const db::Database& db) {
  log::Info("shutting down...");
  const bool stopped = node.Stop(kShutdownTimeout);
  if (stopped) {
    log::Info("all services stopped gracefully");
  } else {
    log::Warn("shutdown timeout, forcing exit");
  }
  db.Close();
  log::Info("skerrit exited");
  if (stopped) return;
  // The tasks that still run use the node, so it cannot be destroyed. The next start takes up
  // whatever they leave unfinished.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace

Result<void> WriteTemplate() {
  const config::Config config{.edge = {.client_id = crypto::NewUuid()}};
  TRY(config::Save(config, config::kStandardPath), "init config failed");
  fmt::print("config template written to {}\nplease edit it and run again\n",
             config::kStandardPath);
  return {};
}

Result<void> SaveActivationCode(std::string_view config_flag, const std::string& code) {
  const std::string path = config::Locate(config_flag, config::kWorkingDirectoryPath);
  config::Config config = TRY(config::DecodeFileNoValidate(path), "load config failed");
  config.edge.activation_code = code;
  TRY(config::Save(config, path), "save activation code failed");
  fmt::print("activation code saved to {}\n", path);
  return {};
}

Result<void> RunNode(std::string_view config_flag) {
  os::CatchStopSignals();
  const std::string path = config::Locate(config_flag);
  config::Config config = TRY(config::Load(path), "load config failed");
  EnsureClientID(config, path);
  NarrowTheFolders(config, path);
  log::Init(config.log);
  log::Info("starting skerrit", {{"version", protocol::kBuildInfo.version},
                                 {"client_id", config.edge.client_id},
                                 {"device", config.edge.device_name}});
  log::LogDescriptorLimit(os::RaiseDescriptorLimit());
  for (const std::string& line : config.warnings) {
    log::Warn(fmt::format("config: {}", line), {{"file", path}});
  }

  const db::Database db = OpenStoreOrDie(config.database.path);
  Node node(config, path, db, SystemClock());
  node.Start();
  log::Info("skerrit is running");

  const bool signalled = os::WaitForStopSignal(node.quit_request()).has_value();
  log::Info(signalled ? "received shutdown signal" : "quit from systray");
  ShutDown(node, db);
  return {};
}

}  // namespace loom::skerrit::app
