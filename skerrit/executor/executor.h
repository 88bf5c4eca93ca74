#pragma once

#include <optional>
#include <string>

#include "base/core/clock.h"
#include "protocol/edge_message.h"
#include "skerrit/config/config.h"
#include "skerrit/connector/uploader.h"
#include "skerrit/executor/payload.h"
#include "skerrit/store/store.h"

namespace loom::skerrit::executor {

// Runs the engine's commands, each at most once however often it is delivered. Thread-safe.
class Executor {
 public:
  Executor(const config::Config& config, const store::Store& store,
           const connector::Uploader& uploader, Clock& clock)
      : config_(config), store_(store), uploader_(uploader), clock_(clock) {}

  // Fails the commands that an earlier process left unfinished, and gives their number. Call it
  // before the first Handle.
  Result<size_t> SweepInterrupted() const;

  // Answers an "execute" message: by running its command, or from the store when that has ended
  // before. While it is still running, a repeat gets no answer. `ctx` ends at shutdown.
  std::optional<protocol::Message> Handle(const Context& ctx,
                                          const protocol::Message& message) const;

 private:
  protocol::Message RunAndAnswer(const Context& ctx, const protocol::Message& execute,
                                 model::EdgeCommand command) const;
  // Leaves the outcome in `command` and in the store. Fails when it could not be started.
  Result<void> ExecuteCommand(const Context& ctx, model::EdgeCommand& command) const;
  Result<ResultData> Dispatch(const Context& ctx, const model::EdgeCommand& command) const;
  std::string StatusReport() const;

  protocol::Message Answer(const protocol::Message& execute, model::EdgeCommand command) const;
  void RecordOutcome(const model::EdgeCommand& command) const;

  const config::Config& config_;
  const store::Store& store_;
  const connector::Uploader& uploader_;
  Clock& clock_;
};

}  // namespace loom::skerrit::executor
