#include "skerrit/model/edge_command.h"

#include "base/core/text.h"

namespace loom::skerrit::model {

bool CommandStatus::IsTerminal(std::string_view status) {
  return IsOneOf(status, {kSuccess, kFailed, kTimeout, kCanceled});
}

bool CommandStatus::IsValidTransition(std::string_view from, std::string_view to) {
  if (IsOneOf(from, {kQueued, kPaused})) return IsOneOf(to, {kRunning, kCanceled});
  if (from == kRunning) return IsOneOf(to, {kSuccess, kFailed, kPaused, kTimeout});
  return IsOneOf(from, {kFailed, kTimeout}) && to == kRunning;
}

const db::Table<EdgeCommand>& EdgeCommand::Table() {
  static const db::Table<EdgeCommand> table{
      "edge_commands",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(command_id).Varchar(64).Unique().NotNull(),
          COLUMN(name).Varchar(64).NotNull(),
          COLUMN(args),
          COLUMN(status).Varchar(32).Index().Default(CommandStatus::kQueued),
          COLUMN(progress).Default(0),
          COLUMN(output),
          COLUMN(result),
          COLUMN(error_msg),
          COLUMN(timeout_sec).Default(kDefaultTimeoutSec),
          COLUMN(created_at),
          COLUMN(started_at),
          COLUMN(completed_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::skerrit::model
