#include "corvane/edge/command_sweeper.h"

#include "base/log/log.h"

namespace loom::corvane::edge {
namespace {

using Status = model::EdgeCommandStatus;

constexpr Duration kSweepInterval = 60s;
constexpr Duration kClientCommandTimeout = 10min;  // A node's own limit for one command.
constexpr int64_t kMaxCommandRecoveries = 5;
constexpr int64_t kSweepLimit = 1000;

}  // namespace

void CommandSweeper::Start() {
  if (sent_timeout_ <= kClientCommandTimeout) {
    log::Warn(
        "edge ws: sent 超时阈值不大于客户端指令执行上限，跑满时限的合法指令将被误回收（请抬高 edge.command_sent_timeout）",
        {{"sent_timeout", sent_timeout_}, {"client_command_timeout", kClientCommandTimeout}});
  }
  tasks_.Every(clock_, kSweepInterval, [this](const Context& ctx) { SweepStaleSent(ctx); });
}

void CommandSweeper::SweepStaleSent(const Context& ctx) const {
  const Commands stale = db_.From<model::EdgeCommand>(ctx).Where(
      "status = ? AND sent_at < ?", Status::kSent, clock_.Now() - sent_timeout_);
  const int64_t failed = FailExhausted(stale);
  const int64_t requeued = Requeue(ctx, stale);
  if (requeued > 0 || failed > 0) {
    log::Info("edge ws: sent sweeper recycled stale commands",
              {{"requeued", requeued}, {"failed", failed}, {"timeout", sent_timeout_}});
  }
}

int64_t CommandSweeper::FailExhausted(const Commands& stale) const {
  const std::string reason =
      fmt::format("sent 超时无终态，已回收重派 {} 次仍无结果，置失败终态", kMaxCommandRecoveries);
  const auto failed =
      stale.Where("recover_count >= ?", kMaxCommandRecoveries)
          .Update({{"status", Status::kFailed}, {"error", reason}, {"done_at", clock_.Now()}});
  log::ErrorIfFailed(failed, "edge ws: sweep could not fail exhausted commands");
  return failed.value_or(0);
}

int64_t CommandSweeper::Requeue(const Context& ctx, const Commands& stale) const {
  const Commands recoverable = stale.Where("recover_count < ?", kMaxCommandRecoveries);
  // A command's payload is its sender's and may be long: the sweep finds the commands by their
  // ids, and reads each whole only once it is queued again.
  const auto found = recoverable.Select("id, command_id").Order("id").Limit(kSweepLimit).Find();
  if (!log::ErrorIfFailed(found, "edge ws: sweep query failed")) return 0;

  int64_t requeued = 0;
  for (const model::EdgeCommand& found_command : *found) {
    const log::Field id{"command_id", found_command.command_id};
    const auto changed = recoverable.WhereID(found_command.id)
                             .Update({{"status", Status::kQueued},
                                      {"recover_count", db::Expr("recover_count + 1")}});
    log::ErrorIfFailed(changed, "edge ws: sweep requeue failed", {id});
    if (changed.value_or(0) == 0) continue;
    ++requeued;
    const auto command = db_.From<model::EdgeCommand>(ctx).WhereID(found_command.id).First();
    if (log::ErrorIfFailed(command, "edge ws: sweep could not read a requeued command", {id})) {
      commands_.Push(ctx, *command);
    }
  }
  return requeued;
}

}  // namespace loom::corvane::edge
