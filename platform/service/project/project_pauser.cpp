/*
 * Pauses projects by changing their row first, and for a wallet then also pauses the loop on the
 * engine. What the engine made of it is noted in the project's log under kBalanceSuspend. That log
 * is more than a record for readers: RequireWalletPays looks up the newest such entry, and holds
 * back a resume until a later recharge and a positive balance are both there.
 */
#include "platform/service/project/project_pauser.h"

#include "base/log/log.h"
#include "base/task/task_group.h"
#include "platform/errors/errors.h"
#include "platform/model/wallet.h"

namespace loom::platform::service {

Result<bool> ProjectPauser::Pause(const Context& ctx, uint64_t project_id) const {
  return projects_.PauseIfRunning(ctx, project_id);
}

void ProjectPauser::SuspendProjectsOf(const Context& ctx, uint64_t user_id,
                                      std::string_view cause) const {
  const auto running = projects_.FindRunningByOwner(ctx, user_id);
  if (!log::ErrorIfFailed(running, "list projects of exhausted wallet failed", {{"user", user_id}}))
    return;
  // The row is already paused when this runs, and an engine that fails does not undo that. The
  // failure shows only as a warning in the logs.
  const auto tell_engine = [&](uint64_t project_id) {
    const auto engine = loops_.Pause(ctx, project_id, cause);
    log::Warn("project paused for its owner's wallet", {{"project", project_id},
                                                        {"user", user_id},
                                                        {"cause", cause},
                                                        {"engine_paused", engine.has_value()}});
    if (engine) {
      trail_.Note(
          project_id, Step::kBalanceSuspend, StepStatus::kSuccess,
          fmt::format("{}，状态 running→paused，执行域自动运营已暂停（充值后需人工恢复）", cause));
    } else {
      trail_.Note(project_id, Step::kBalanceSuspend, StepStatus::kWarning,
                  fmt::format("{}，状态 running→paused，但执行域自动运营未能暂停: {}", cause,
                              engine.error().text()));
    }
  };
  // Every engine is told at once, so that one that is slow or away holds up no other.
  TaskGroup engines("wallet pause");
  for (const model::Project& project : *running) {
    // False means that the project stopped running after it was listed; then neither its engine
    // nor its log is touched. A failure skips this project alone.
    const auto paused = Pause(ctx, project.id);
    if (!log::ErrorIfFailed(paused, "pause project of exhausted wallet failed",
                            {{"project", project.id}}) ||
        !*paused) {
      continue;
    }
    // The id is copied into the task. When the group takes no task, the engine is told here
    // instead, so that no paused project is passed over.
    if (!engines.Spawn([&tell_engine, id = project.id](const Context&) { tell_engine(id); }))
      tell_engine(project.id);
  }
  // The tasks refer to tell_engine and to this call's arguments, so the function must not return
  // before they end.
  engines.Wait();
}

void ProjectPauser::HaltLoopOf(const Context& ctx, uint64_t project_id,
                               std::string_view cause) const {
  // Asking first keeps a loop that already stands still from getting a new entry. A new entry
  // would also move the moment after which RequireWalletPays wants a recharge.
  const auto running = loops_.IsRunning(ctx, project_id);
  if (!log::WarnIfFailed(running, "read loop of unpaid project failed",
                         {{"project", project_id}}) ||
      !*running) {
    return;
  }
  const auto engine = loops_.Pause(ctx, project_id, cause);
  log::Warn("loop of unpaid project paused",
            {{"project", project_id}, {"cause", cause}, {"engine_paused", engine.has_value()}});
  if (engine) {
    trail_.Note(project_id, Step::kBalanceSuspend, StepStatus::kSuccess,
                fmt::format("{}，执行域自动运营已暂停（充值后需人工恢复）", cause));
  } else {
    // This entry has the same step as a successful one, so a later resume must pass the wallet
    // check in both cases.
    trail_.Note(
        project_id, Step::kBalanceSuspend, StepStatus::kWarning,
        fmt::format("{}，但执行域自动运营仍在运行，未能暂停: {}", cause, engine.error().text()));
  }
}

Result<void> ProjectPauser::RequireWalletPays(const Context& ctx, uint64_t project_id) const {
  // The id decides between entries of the same moment.
  const auto pause =
      TRY_DB(db_.From<model::ProvisionLog>(ctx)
                 .Where("project_id = ? AND step = ?", project_id, Step::kBalanceSuspend)
                 .Order("created_at DESC, id DESC")
                 .FirstOrNone());
  // A user's own pause writes no such entry, so it never holds back a resume.
  if (!pause) return {};
  const model::Project project = TRY_OR(projects_.FindByID(ctx, project_id),
                                        LookupFailure(error, repository::kErrProjectNotFound));
  const auto wallet = TRY_DB(
      db_.From<model::PlatformBalance>(ctx).Where("user_id = ?", project.owner_id).FirstOrNone());
  // With a pause at 10:00, a recharge at 09:59 does not count and one at 10:01 does.
  const bool recharged =
      TRY_DB(db_.From<model::PlatformTransaction>(ctx)
                 .Where("user_id = ? AND type = ? AND created_at > ?", project.owner_id,
                        model::TransactionType::kRecharge, pause->created_at)
                 .Exists());
  // A recharge that leaves the balance at zero or below is not enough, nor is a positive balance
  // without a recharge. An owner who has no wallet row is refused too.
  if (recharged && wallet && wallet->balance > 0) return {};
  log::Info("resume of a project paused for its owner's wallet refused",
            {{"project", project_id}, {"user", project.owner_id}, {"recharged", recharged}});
  return Fail(kErrInsufficientBalance);
}

}  // namespace loom::platform::service
