#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/task/queue.h"
#include "skerrit/config/config.h"
#include "skerrit/tray/desktop.h"

namespace loom::skerrit::tray {

// The node's only user interface: an icon whose menu shows the state of the link, opens the logs
// and quits. Where it is switched off or cannot be shown, the state is logged instead.
class Tray {
 public:
  // `on_quit` asks the program to stop. It must not block, and may be called more than once.
  Tray(const config::Config& config, Desktop& desktop, std::function<void()> on_quit)
      : config_(config), desktop_(desktop), on_quit_(std::move(on_quit)) {}

  // Takes a model::ConnStatus from any thread. Rather than wait for the display, it drops it.
  void UpdateStatus(std::string_view status) { statuses_.TrySend(std::string(status)); }

  // Returns, with the icon removed, when `ctx` ends.
  void Run(const Context& ctx);

 private:
  static constexpr size_t kQueuedStatuses = 16;

  Result<void> RunSystray(const Context& ctx);
  void RunAsDaemon(const Context& ctx);
  std::vector<MenuItem> Menu();
  void OpenLogsLocation();

  const config::Config& config_;
  Desktop& desktop_;
  const std::function<void()> on_quit_;
  Queue<std::string> statuses_{kQueuedStatuses};
};

}  // namespace loom::skerrit::tray
