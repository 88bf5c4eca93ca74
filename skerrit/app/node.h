#pragma once

#include <memory>
#include <string>

#include "base/core/clock.h"
#include "base/task/task_group.h"
#include "skerrit/config/config.h"
#include "skerrit/config/device_token.h"
#include "skerrit/connector/client.h"
#include "skerrit/connector/uploader.h"
#include "skerrit/executor/executor.h"
#include "skerrit/scanner/scanner.h"
#include "skerrit/store/store.h"
#include "skerrit/tray/tray.h"

namespace loom::skerrit::app {

// The parts of a running node, wired together.
class Node {
 public:
  // `config` must outlive the node, and is saved to `config_path` with each new device token. `db`
  // is migrated.
  Node(const config::Config& config, std::string config_path, const db::Database& db, Clock& clock);

  // Clears up after the previous process, then starts the link, the scanner and the tray.
  void Start();
  // Returns whether all of them ended within `limit`. If not, the destructor goes on waiting.
  bool Stop(Duration limit) { return tasks_.Stop(limit); }

  // Ends when the user asks the tray to quit.
  const Context& quit_request() const { return quit_.context(); }

 private:
  void SweepInterruptedCommands();

  const Canceller quit_;
  const store::Store store_;
  config::DeviceToken token_;
  const connector::Uploader uploader_;
  const executor::Executor executor_;
  scanner::Scanner scanner_;
  const std::unique_ptr<tray::Desktop> desktop_ = tray::NewDesktop();
  tray::Tray tray_;
  connector::Client client_;
  TaskGroup tasks_{"node"};
};

}  // namespace loom::skerrit::app
