/*
 * Parses the command line, then either prints the version or loads the configuration and serves
 * until a stop signal arrives.
 */
#include <cstdlib>

#include "base/log/log.h"
#include "base/log/setup.h"
#include "base/os/descriptor_limit.h"
#include "base/os/flags.h"
#include "base/os/signals.h"
#include "platform/app/application.h"
#include "protocol/build_info.h"

namespace loom::platform::app {
namespace {

void ServeUntilStopped(std::string_view config_path) {
  log::Info("starting platform server", {{"version", protocol::kBuildInfo.version}});
  // Must come before Application::Start, where the limit on WebSocket connections is derived from
  // the descriptor limit.
  log::LogDescriptorLimit(os::RaiseDescriptorLimit());
  const auto config = config::Load(config_path);
  // The lines below dereference the configuration, so they rely on Fatal not returning.
  if (!config) log::Fatal("load config failed", {{"error", config.error()}});
  for (const std::string& line : config->unknown_keys) {
    log::Warn(fmt::format("config: {}", line), {{"file", config->file}});
  }

  // Before the listeners open, so that whoever has seen them can count on an orderly stop.
  os::CatchStopSignals();
  const auto application = Application::Start(*config, SystemClock());
  if (!application)
    log::Fatal(application.error().app()->message, {{"error", application.error()}});
  // If the wait itself fails, the error is logged and the orderly shutdown still follows.
  log::ErrorIfFailed(os::WaitForStopSignal(Context::Background()), "wait for stop signal failed");
  (*application)->Shutdown();
}

}  // namespace
}  // namespace loom::platform::app

int main(int argc, char** argv) {
  std::string config_path;
  bool show_version = false;
  loom::os::FlagSet flags("platform");
  flags.Add("config", config_path, "配置文件路径（默认查找 ./configs/config.yaml）");
  flags.Add("version", show_version, "显示版本信息");
  // A status means that the command line already settled the outcome, so the process exits with it
  // and starts nothing.
  if (const auto status = flags.ParseCommandLine(argc, argv)) return *status;

  if (show_version) {
    fmt::print("{}", loom::protocol::VersionBanner("platform"));
  } else {
    loom::platform::app::ServeUntilStopped(config_path);
  }
  return EXIT_SUCCESS;
}
