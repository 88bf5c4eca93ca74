#include "skerrit/tray/tray.h"

#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "skerrit/model/client_state.h"

namespace loom::skerrit::tray {
namespace {

using model::ConnStatus;

constexpr size_t kStatusItem = 0;

std::string StatusTitle(std::string_view status) {
  if (status == ConnStatus::kConnected) return "Status: Connected";
  if (status == ConnStatus::kConnecting) return "Status: Connecting...";
  if (status == ConnStatus::kReconnecting) return "Status: Reconnecting...";
  return "Status: Disconnected";
}

}  // namespace

void Tray::Run(const Context& ctx) {
  if (config_.edge.enable_systray) {
    log::Info("starting systray");
    const Result<void> shown = RunSystray(ctx);
    if (log::WarnIfFailed(shown, "systray initialization failed, falling back to daemon mode"))
      return;
  } else {
    log::Info("systray disabled, running as background daemon");
  }
  RunAsDaemon(ctx);
}

Result<void> Tray::RunSystray(const Context& ctx) {
  const std::unique_ptr<TrayIcon> icon = TRY(desktop_.ShowIcon(Menu()));
  icon->SetTooltip("Velmora Enterprise AI Engine - Skerrit");
  log::Info("systray ready");
  while (const auto status = statuses_.Receive(ctx)) {
    icon->SetItemTitle(kStatusItem, StatusTitle(*status));
    icon->SetTooltip("Velmora Skerrit - " + *status);
  }
  log::Info("systray exited");
  return {};
}

void Tray::RunAsDaemon(const Context& ctx) {
  log::Info("running in daemon mode (no UI)");
  while (const auto status = statuses_.Receive(ctx)) {
    log::Info("client status changed", {{"status", *status}});
  }
}

std::vector<MenuItem> Tray::Menu() {
  const auto open_logs = [this] {
    log::Info("user clicked: open logs");
    OpenLogsLocation();
  };
  const auto quit = [this] {
    log::Info("user clicked: quit");
    on_quit_();
  };
  const MenuItem separator;
  return {{.title = StatusTitle(ConnStatus::kDisconnected)},
          separator,
          {.title = "Open Logs", .on_click = open_logs},
          separator,
          {.title = "Quit", .tooltip = "Quit the application", .on_click = quit}};
}

void Tray::OpenLogsLocation() {
  const std::string& file = config_.log.file;
  if (file.empty()) {
    log::Warn("open logs: 未配置日志文件路径（log.file），无法定位日志");
    return;
  }
  std::string target = os::AbsolutePath(file).value_or(file);
  if (os::Exists(os::DirName(target))) target = os::DirName(target);
  if (log::WarnIfFailed(desktop_.Open(target), "open logs failed", {{"target", target}})) {
    log::Info("opened logs location", {{"target", target}});
  }
}

}  // namespace loom::skerrit::tray
