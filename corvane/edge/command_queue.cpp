#include "corvane/edge/command_queue.h"

#include <optional>
#include <vector>

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/log/log.h"

namespace loom::corvane::edge {
namespace {

using model::EdgeCommand;
using Status = model::EdgeCommandStatus;

constexpr int64_t kDrainLimit = 1000;

// The state that a node's report ends its command in; nothing for a report of progress.
std::optional<std::string_view> FinalStatus(std::string_view reported) {
  const std::string status = ToLower(reported);
  if (IsOneOf(status, {"ok", "done", "success"})) return Status::kDone;
  if (IsOneOf(status, {"error", "failed", "timeout", "canceled"})) return Status::kFailed;
  return std::nullopt;
}

Result<protocol::Message> BuildExecute(const EdgeCommand& command, Time now) {
  protocol::Message execute = protocol::NewMessage(protocol::MessageType::kExecute, now);
  execute.id = execute.task_id = command.command_id;
  execute.command = command.command;
  execute.payload = TRY(RawJson::FromText(command.payload));
  execute.callback_url = command.callback_url;
  return execute;
}

std::vector<std::string> CommandIDsIn(std::span<const http::SharedMessage> frames) {
  std::vector<std::string> ids;
  std::string joined;
  for (const http::SharedMessage& frame : frames) {
    const Result<protocol::Message> message = protocol::UnmarshalMessage(frame.Whole(joined));
    if (message && message->type == protocol::MessageType::kExecute)
      ids.push_back(message->task_id);
  }
  return ids;
}

}  // namespace

Result<EdgeCommand> CommandQueue::EnqueueCommand(const Context& ctx, NewCommand command) const {
  if (command.client_id.empty() || command.command.empty()) return Error(kErrInvalidCommand);
  if (command.command_id.empty()) command.command_id = crypto::NewUuid();

  EdgeCommand row{.command_id = command.command_id,
                  .client_id = command.client_id,
                  .project_id = project_id_,
                  .command = command.command,
                  .payload = command.payload.text(),
                  .callback_url = command.callback_url,
                  .status = Status::kQueued,
                  .queued_at = db_.Now()};
  TRY(Row(ctx, command.command_id).FirstOrCreate(row));
  if (row.status == Status::kQueued) Push(ctx, row);
  return Row(ctx, command.command_id).First();
}

void CommandQueue::DrainQueued(const Context& ctx, const std::string& client_id,
                               const Socket& socket) const {
  // A command's payload is its sender's and may be long: the drain finds the commands by their
  // ids, and reads each whole only as it is sent.
  const auto queued = db_.From<EdgeCommand>(ctx)
                          .Where("client_id = ? AND status = ?", client_id, Status::kQueued)
                          .Select("id, command_id")
                          .Order("id")
                          .Limit(kDrainLimit)
                          .Find();
  if (!log::ErrorIfFailed(queued, "edge ws: query queued commands failed") || queued->empty())
    return;

  for (const EdgeCommand& found : *queued) {
    const Result<EdgeCommand> command = Whole(ctx, found);
    if (!command || Deliver(ctx, *command, socket)) continue;
    log::Warn("edge ws: drain interrupted, commands remain queued", {{"client_id", client_id}});
    break;
  }
  log::Info("edge ws: offline commands drained",
            {{"client_id", client_id}, {"count", queued->size()}});
}

void CommandQueue::ApplyResult(const Context& ctx, const protocol::Message& result,
                               std::string_view client_id, std::string_view remote) const {
  const Result<EdgeCommand> command = Row(ctx, result.task_id).First();
  if (!command) {
    log::Warn("edge ws: result for unknown command",
              {{"error", command.error()}, {"task_id", result.task_id}});
  } else if (command->client_id != client_id) {
    log::Warn("edge ws: AUDIT result rejected, reporter is not the command target client",
              {{"command_id", command->command_id},
               {"target_client", command->client_id},
               {"reporter_client", client_id},
               {"remote", remote}});
  } else if (IsOneOf(command->status, {Status::kDone, Status::kFailed})) {
    log::Info("edge ws: duplicate terminal result ignored",
              {{"kept", command->status}, {"dup_status", result.status}});
  } else {
    StoreResult(ctx, result);
  }
}

void CommandQueue::StoreResult(const Context& ctx, const protocol::Message& result) const {
  db::Assignments changes{{"result", result.data.text()}, {"done_at", db_.Now()}};
  if (const auto status = FinalStatus(result.status)) {
    changes.insert(changes.end(), {{"status", *status}, {"error", result.error}});
  }
  const auto updated = Row(ctx, result.task_id)
                           .Where("status IN (?, ?)", Status::kQueued, Status::kSent)
                           .Update(changes);
  if (log::ErrorIfFailed(updated, "edge ws: apply result failed") && *updated == 0) {
    log::Info("edge ws: result raced/ignored (already terminal)", {{"command_id", result.task_id}});
  }
}

void CommandQueue::RollbackUndelivered(const Context& ctx,
                                       std::span<const http::SharedMessage> frames) const {
  const std::vector<std::string> ids = CommandIDsIn(frames);
  if (ids.empty()) return;

  const auto undelivered = db_.From<EdgeCommand>(ctx).Where("command_id IN ?", ids);
  const auto changed = undelivered.Where("status = ? AND done_at IS NULL", Status::kSent)
                           .Update({{"status", Status::kQueued}});
  if (!log::ErrorIfFailed(changed, "edge ws: rollback undelivered commands failed",
                          {{"count", ids.size()}}) ||
      *changed == 0) {
    return;
  }
  log::Warn("edge ws: undelivered commands rolled back to queued", {{"count", *changed}});

  const auto queued =
      undelivered.Where("status = ?", Status::kQueued).Select("id, command_id").Order("id").Find();
  if (!log::ErrorIfFailed(queued, "edge ws: query queued commands failed")) return;
  for (const EdgeCommand& found : *queued) {
    if (const Result<EdgeCommand> command = Whole(ctx, found)) Push(ctx, *command);
  }
}

void CommandQueue::Push(const Context& ctx, const EdgeCommand& command) const {
  if (const Socket socket = presence_.Find(command.client_id)) Deliver(ctx, command, socket);
}

// The row says "sent" only after the socket took the frame, so a quick result may find it queued.
bool CommandQueue::Deliver(const Context& ctx, const EdgeCommand& command,
                           const Socket& socket) const {
  const log::Field id{"command_id", command.command_id};
  const Result<protocol::Message> execute = BuildExecute(command, db_.Now());
  // A payload that is no JSON stays queued, and does not hold up the commands behind it.
  if (!log::ErrorIfFailed(execute, "edge ws: marshal message failed", {id})) return true;
  if (!socket->TrySend(execute->Marshal())) return false;

  const auto marked = Row(ctx, command.command_id)
                          .Where("status = ?", Status::kQueued)
                          .Update({{"status", Status::kSent}, {"sent_at", db_.Now()}});
  if (log::ErrorIfFailed(marked, "edge ws: mark sent failed", {id}) && *marked == 0) {
    log::Debug("edge ws: command was no longer queued", {id});
  }
  return true;
}

Result<EdgeCommand> CommandQueue::Whole(const Context& ctx, const EdgeCommand& found) const {
  Result<EdgeCommand> command = db_.From<EdgeCommand>(ctx).WhereID(found.id).First();
  log::ErrorIfFailed(command, "edge ws: could not read a queued command",
                     {{"command_id", found.command_id}});
  return command;
}

db::Query<EdgeCommand> CommandQueue::Row(const Context& ctx, std::string_view command_id) const {
  return db_.From<EdgeCommand>(ctx).Where("command_id = ?", command_id);
}

}  // namespace loom::corvane::edge
