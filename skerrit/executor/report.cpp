#include "skerrit/executor/report.h"

namespace loom::skerrit::executor {
namespace {

struct ReportResult {
  std::string command_id;
  std::string name;
  std::string status;
  std::string output;
  std::string result;
  std::string error;
  std::string started_at;
  std::string completed_at;
};
JSON_FIELDS(ReportResult, command_id, name, status,
            OMIT_EMPTY(output, result, error, started_at, completed_at));

ReportResult BuildReport(const model::EdgeCommand& command) {
  const auto shown = [](const std::optional<Time>& time) { return time ? time->Rfc3339() : ""; };
  return {.command_id = command.command_id,
          .name = command.name,
          .status = command.status,
          .output = command.output,
          .result = command.result,
          .error = command.error_msg,
          .started_at = shown(command.started_at),
          .completed_at = shown(command.completed_at)};
}

}  // namespace

protocol::Message BuildResultMessage(const protocol::Message& execute,
                                     const model::EdgeCommand& command, Time now) {
  protocol::Message message = protocol::NewMessage(protocol::MessageType::kResult, now);
  message.id = execute.id;
  message.task_id = execute.task_id;
  message.callback_url = execute.callback_url;
  message.status = command.status;
  message.error = command.error_msg;
  message.data = RawJson::FromValue(BuildReport(command));
  return message;
}

}  // namespace loom::skerrit::executor
