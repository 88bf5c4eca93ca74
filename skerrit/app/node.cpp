#include "skerrit/app/node.h"

#include <functional>

#include "base/log/log.h"
#include "protocol/build_info.h"

namespace loom::skerrit::app {

Node::Node(const config::Config& config, std::string config_path, const db::Database& db,
           Clock& clock)
    : store_(db),
      token_(config, std::move(config_path)),
      uploader_(config, token_, clock),
      executor_(config, store_, uploader_, clock),
      scanner_(config, store_, uploader_, clock),
      tray_(config, *desktop_, [this] { quit_.Cancel(); }),
      client_(config, token_, store_, clock,
              {.on_command = std::bind_front(&executor::Executor::Handle, &executor_),
               .on_status = std::bind_front(&tray::Tray::UpdateStatus, &tray_)}) {}

void Node::Start() {
  log::ErrorIfFailed(store_.client_state.Init(protocol::kBuildInfo.version),
                     "init client state failed");
  SweepInterruptedCommands();
  tasks_.Spawn([this](const Context& ctx) { client_.Run(ctx); });
  tasks_.Spawn([this](const Context& ctx) {
    log::ErrorIfFailed(scanner_.Run(ctx), "scanner exited with error");
  });
  tasks_.Spawn([this](const Context& ctx) { tray_.Run(ctx); });
}

void Node::SweepInterruptedCommands() {
  const Result<size_t> count = executor_.SweepInterrupted();
  if (log::ErrorIfFailed(count, "startup sweep interrupted commands failed") && *count > 0) {
    log::Warn("startup sweep: leftover non-terminal commands marked failed", {{"count", *count}});
  }
}

}  // namespace loom::skerrit::app
