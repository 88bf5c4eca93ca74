#include "skerrit/executor/executor.h"

#include <tuple>

#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "skerrit/executor/ai_chat.h"
#include "skerrit/executor/file_process.h"
#include "skerrit/executor/report.h"
#include "skerrit/executor/scan_and_upload.h"

namespace loom::skerrit::executor {
namespace {

using model::CommandStatus;
using model::EdgeCommand;
using model::TaskStatus;
using protocol::Message;

constexpr int64_t kRecentTasks = 10;

void Fail(EdgeCommand& command, std::string_view error,
          const char* status = CommandStatus::kFailed) {
  command.status = status;
  command.error_msg = error;
  command.output.clear();
  command.result.clear();
}

Duration TimeLimit(const EdgeCommand& command) {
  return std::chrono::seconds(command.timeout_sec > 0 ? command.timeout_sec
                                                      : EdgeCommand::kDefaultTimeoutSec);
}

// `interruption` is why the command's context ended, if it has; that outweighs any `data`.
void Judge(EdgeCommand& command, const Result<void>& interruption, const Result<ResultData>& data) {
  const log::Fields fields = {{"command_id", command.command_id}};
  if (!interruption && interruption.error().Is(ErrorKind::kCancelled)) {
    Fail(command, "execution canceled: client shutting down");
    log::Warn("edge command canceled by client shutdown", fields);
  } else if (!interruption) {
    Fail(command, "execution timed out", CommandStatus::kTimeout);
    log::Warn("edge command timed out", fields);
  } else if (!data) {
    Fail(command, data.error().text());
  } else {
    command.status = CommandStatus::kSuccess;
    command.output = data->output;
    command.result = json::Encode(*data);
    log::Info("edge command completed successfully", fields);
  }
}

}  // namespace

Result<size_t> Executor::SweepInterrupted() const {
  return TRY(store_.commands.RecoverInterrupted(
                 "interrupted: client restart during execution (startup sweep)"))
      .size();
}

std::optional<Message> Executor::Handle(const Context& ctx, const Message& message) const {
  if (message.type != protocol::MessageType::kExecute) return std::nullopt;
  const std::string& id = message.task_id;
  log::Info("executing command", {{"task_id", id}, {"command", message.command}});
  std::ignore = store_.tasks.UpdateStatus(id, TaskStatus::kRunning);

  // Command ids are unique, so the insert is the claim on the command.
  EdgeCommand command{.command_id = id, .name = message.command, .args = message.payload.text()};
  Result<EdgeCommand> stored = store_.commands.GetByCommandID(id);
  if (!stored) {
    const Result<void> claimed = store_.commands.Create(command);
    if (!claimed) stored = store_.commands.GetByCommandID(id);
    if (!stored) {
      log::ErrorIfFailed(claimed, "create edge command failed", {{"command_id", id}});
      return RunAndAnswer(ctx, message, std::move(command));
    }
  }

  const log::Fields fields = {{"command_id", id}, {"status", stored->status}};
  if (!CommandStatus::IsTerminal(stored->status)) {
    log::Info("command already in progress, duplicate execute ignored", fields);
    return std::nullopt;
  }
  log::Info("command already terminal, returning cached result", fields);
  return Answer(message, std::move(*stored));
}

Message Executor::RunAndAnswer(const Context& ctx, const Message& execute,
                               EdgeCommand command) const {
  if (const Result<void> ran = ExecuteCommand(ctx, command); !ran) {
    log::Error("execute command failed",
               {{"error", ran.error()}, {"command_id", command.command_id}});
    Fail(command, ran.error().text());
  }
  return Answer(execute, std::move(command));
}

Result<void> Executor::ExecuteCommand(const Context& ctx, EdgeCommand& command) const {
  TRY(store_.commands.UpdateStatus(command.command_id, CommandStatus::kRunning),
      "update status to running");
  log::Info("edge command execution started",
            {{"command_id", command.command_id}, {"name", command.name}});
  if (command.name == "rpa") {
    Fail(command, "RPA executor not configured (reserved for future integration)");
    RecordOutcome(command);
    Fail(command, "RPA executor not configured");
    return {};
  }
  const Context limited = ctx.WithTimeout(TimeLimit(command), clock_);
  const Result<ResultData> data = GuardCrash([&] { return Dispatch(limited, command); });
  Judge(command, limited.Check(), data);
  RecordOutcome(command);
  return {};
}

Result<ResultData> Executor::Dispatch(const Context& ctx, const EdgeCommand& command) const {
  ExecutePayload arguments;
  if (!command.args.empty())
    TRY(json::DecodeInto(command.args, arguments), "unmarshal args failed");

  const std::string& name = command.name;
  // An upload that has begun ends only by its answer or by its own time limit.
  if (name == "scan_and_upload")
    return ScanAndUpload(ctx.Detached(), config_.scan, uploader_, arguments);
  if (name == "file_process")
    return ResultData{.output = TRY(FileProcess(config_.scan, arguments))};
  if (name == "ai_chat")
    return ResultData{.output = TRY(AIChat(ctx, config_.llm, arguments.query))};
  if (name == "status_report") return ResultData{.output = StatusReport()};
  return Errorf("unknown command: {}", name);
}

std::string Executor::StatusReport() const {
  const auto recent = store_.tasks.ListRecent(kRecentTasks);
  return fmt::format("status report: recent_tasks={}, device={}, timestamp={}",
                     recent ? recent->size() : 0, config_.edge.device_name, clock_.Now().Rfc3339());
}

Message Executor::Answer(const Message& execute, EdgeCommand command) const {
  Message answer = BuildResultMessage(execute, command, clock_.Now());
  // The engine would drop the link over it, and again at every redelivery.
  if (const size_t size = answer.Marshal().size(); size > protocol::kMaxEdgeMessageBytes) {
    Fail(command, fmt::format("result too large: {} bytes exceed the limit of {}", size,
                              protocol::kMaxEdgeMessageBytes));
    RecordOutcome(command);
    answer = BuildResultMessage(execute, command, clock_.Now());
  }
  const bool succeeded = command.status == CommandStatus::kSuccess;
  std::ignore = store_.tasks.UpdateResult(command.command_id,
                                          succeeded ? TaskStatus::kSuccess : TaskStatus::kFailed,
                                          command.result, command.error_msg);
  return answer;
}

void Executor::RecordOutcome(const EdgeCommand& command) const {
  log::ErrorIfFailed(store_.commands.UpdateResult(command), "record command outcome failed",
                     {{"command_id", command.command_id}});
}

}  // namespace loom::skerrit::executor
