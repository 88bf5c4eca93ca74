/*
 * Turns the command line and the config file into one of three runs: print the version, write
 * AGENTS.md, or serve until a stop signal. Logging is set up from the loaded config, so failures
 * before that go to stderr and later ones to the log.
 */
#include <cstdio>
#include <cstdlib>

#include "base/log/setup.h"
#include "base/os/descriptor_limit.h"
#include "base/os/flags.h"
#include "base/os/heap.h"
#include "base/os/signals.h"
#include "corvane/agentsmd/generator.h"
#include "corvane/app/engine.h"
#include "corvane/app/storage.h"
#include "protocol/build_info.h"

namespace loom::corvane::app {
namespace {

void InitLogger(const config::LogConfig& settings) {
  log::Init({.level = settings.level,
             .file = settings.file,
             .max_size = settings.max_size,
             .max_backups = settings.max_backups,
             .max_age = settings.max_age,
             .compress = settings.compress});
}

void GenerateAgentsMd(const config::Config& config) {
  const agentsmd::TemplateData data{.project_id = config.platform.project_id,
                                    .database_name = config.database.name,
                                    .database_host = config.database.host,
                                    .database_port = config.database.port,
                                    .generated_at = SystemClock().Now().Rfc3339()};
  // Writes into the current directory and uses only config values, so no database is opened.
  const Result<void> written = agentsmd::Generator(config.project).Generate(".", data);
  // The code relies on Fatal not returning, as the success message follows without a check.
  if (!written) log::Fatal("generate AGENTS.md failed", {{"error", written.error()}});
  log::Info("AGENTS.md generated, exiting");
}

void ServeUntilStopped(const config::Config& config) {
  db::Database db = OpenStorage(config, SystemClock());
  // From here on there are child processes and half-done work, which only a shutdown ends cleanly.
  os::CatchStopSignals();
  // There is no explicit Shutdown: the destructor runs it when this function returns, after a stop
  // signal or after a failed wait, which is only logged.
  Engine engine(config, std::move(db), SystemClock());
  if (const Result<int> port = engine.Serve(); !port) {
    log::Fatal("http server failed", {{"error", port.error()}});
  }
  log::ErrorIfFailed(os::WaitForStopSignal(Context::Background()), "wait for stop signal failed");
}

int Main(int argc, const char* const* argv) {
  os::KeepHeapCompact();
  std::string config_path;
  bool show_version = false;
  bool generate_agents_md = false;
  os::FlagSet flags("corvane");
  flags.Add("config", config_path, "配置文件路径（默认查找 ./configs/config.yaml）");
  flags.Add("version", show_version, "显示版本信息");
  flags.Add("gen-agents-md", generate_agents_md, "生成 AGENTS.md 到当前目录后退出");
  // A status means that the parsing has already settled the run, and it becomes the exit code;
  // without one the program goes on.
  if (const std::optional<int> status = flags.ParseCommandLine(argc, argv)) return *status;

  // Handled before the config is loaded, so the version can be shown without a valid config file.
  if (show_version) {
    fmt::print("{}", protocol::VersionBanner("corvane"));
    return EXIT_SUCCESS;
  }
  const Result<config::Config> config = config::Load(config_path);
  if (!config) {
    // The logger takes its settings from this config, so the message cannot go there yet.
    fmt::print(stderr, "load config failed: {}\n", config.error());
    return EXIT_FAILURE;
  }
  InitLogger(config->log);
  log::Info("starting corvane", {{"version", protocol::kBuildInfo.version},
                                 {"commit", protocol::kBuildInfo.commit},
                                 {"project_id", config->platform.project_id}});
  // Before the engine opens anything, and before it derives its bound of dashboard sockets.
  log::LogDescriptorLimit(os::RaiseDescriptorLimit());
  // Unknown keys do not stop the program. Loading collects them, and they are logged here because
  // there was no logger at that time.
  for (const std::string& line : config->unknown_keys) {
    log::Warn(fmt::format("config: {}", line), {{"file", config->file}});
  }
  if (generate_agents_md) {
    GenerateAgentsMd(*config);
  } else {
    ServeUntilStopped(*config);
  }
  return EXIT_SUCCESS;
}

}  // namespace
}  // namespace loom::corvane::app

int main(int argc, char** argv) { return loom::corvane::app::Main(argc, argv); }
