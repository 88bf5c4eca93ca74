#include "skerrit/store/edge_command_repo.h"

#include <algorithm>

namespace loom::skerrit::store {
namespace {

using model::CommandStatus;
using model::EdgeCommand;

constexpr int64_t kMaxListed = 100;
constexpr int64_t kDefaultPending = 50;
constexpr int64_t kDefaultRecent = 20;

int64_t LimitOr(int64_t limit, int64_t fallback) {
  return limit >= 1 && limit <= kMaxListed ? limit : fallback;
}

}  // namespace

Result<void> EdgeCommandRepo::Create(EdgeCommand& command) const {
  return db().Create(Context::Background(), command);
}

Result<EdgeCommand> EdgeCommandRepo::GetByCommandID(std::string_view command_id) const {
  return Row(command_id).First();
}

Result<EdgeCommandRepo::Commands> EdgeCommandRepo::ListPending(int64_t limit) const {
  return Queued().Order("created_at").Limit(LimitOr(limit, kDefaultPending)).Find();
}

Result<EdgeCommandRepo::Commands> EdgeCommandRepo::ListRecent(int64_t limit) const {
  return All().Order("created_at DESC").Limit(LimitOr(limit, kDefaultRecent)).Find();
}

Result<void> EdgeCommandRepo::UpdateStatus(std::string_view command_id,
                                           std::string_view status) const {
  const std::string current = TRY(GetByCommandID(command_id)).status;
  if (!CommandStatus::IsValidTransition(current, status)) return Error(kErrInvalidTransition);
  db::Assignments changes = {{"status", status}};
  if (status == CommandStatus::kRunning) changes.push_back({"started_at", db().Now()});
  if (CommandStatus::IsTerminal(status)) changes.push_back({"completed_at", db().Now()});
  return UpdateExisting(Row(command_id).Where("status = ?", current), changes);
}

Result<void> EdgeCommandRepo::UpdateProgress(std::string_view command_id, int64_t percent) const {
  TRY(Row(command_id).Update({{"progress", std::clamp<int64_t>(percent, 0, 100)}}));
  return {};
}

Result<void> EdgeCommandRepo::UpdateResult(const EdgeCommand& command) const {
  const db::Assignments outcome = {{"status", command.status},
                                   {"output", command.output},
                                   {"result", command.result},
                                   {"completed_at", db().Now()}};
  return UpdateExisting(Row(command.command_id), WithError(outcome, command.error_msg));
}

Result<EdgeCommandRepo::Commands> EdgeCommandRepo::RecoverInterrupted(
    std::string_view reason) const {
  const auto open = All().Where("status IN ?", CommandStatus::kOpen);
  Commands interrupted = TRY(open.Order("created_at").Find());
  if (interrupted.empty()) return interrupted;

  std::vector<std::string> ids;
  for (const EdgeCommand& command : interrupted) ids.push_back(command.command_id);
  TRY(open.Where("command_id IN ?", ids)
          .Update({{"status", CommandStatus::kFailed},
                   {"error_msg", reason},
                   {"completed_at", db().Now()}}));
  return interrupted;
}

Result<int64_t> EdgeCommandRepo::CancelPending() const {
  return Queued().Update({{"status", CommandStatus::kCanceled}});
}

}  // namespace loom::skerrit::store
