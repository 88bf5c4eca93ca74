/*
 * Starts, resumes, pauses and stops a project's automatic loop and keeps the status in its config
 * row in step. Each operation first takes the engine's control hold. Start and Resume then check
 * run mode, budget and strategy, and hand the status write to the engine as a callback; Pause and
 * Stop change the loop first and write the status afterwards. A failed status write is logged and
 * does not undo the change to the loop.
 */
#include "corvane/autoops/control/project_control.h"

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::autoops {
namespace {

using model::ProjectStatus;

constexpr size_t kMaxInterruptReasonChars = 32;

Result<void> RequireAutomaticMode(const ProjectConfigInfo& config) {
  if (IsAutomaticRunMode(config.run_mode)) return {};
  return AppError(kErrForbidden, config.run_mode == model::RunMode::kManualReview
                                     ? "手动审核模式不支持自动运营，请先修改运行模式"
                                     : "自动运营未启用，请先修改配置");
}

// A standing that cannot be read is replaced by a default BudgetStanding, so the read error itself
// is not returned.
Result<void> RequireAiBudget(const ProjectRows& rows, const ProjectConfigInfo& config) {
  if (!BudgetExceeded(rows.ctx, rows.db, config).value_or(BudgetStanding()).exceeded) return {};
  return AppError(kErrTooManyReqs, "预算已耗尽，请补充预算后继续");
}

// False both for a failed write, which is logged, and for an update that matched no row, which is
// not.
bool StoreStatus(const ProjectRows& rows, std::string_view status,
                 std::string_view failure_log = "auto-ops: storing the project's status failed") {
  const auto stored = rows.Of<model::ProjectConfig>().Update({{"status", status}});
  log::ErrorIfFailed(stored, failure_log, {{"project_id", rows.project_id}, {"status", status}});
  return stored.value_or(0) > 0;
}

Error StrategyUnconfirmed() {
  return AppError(kErrValidation, "策略未确认，请先完成引导建项并确认执行策略");
}

// Gives the status that it has replaced, or nothing.
std::string ActivateProjectStatus(const ProjectRows& rows) {
  const auto stored = rows.Of<model::ProjectConfig>().Aggregate<std::string>("MAX(status)");
  log::ErrorIfFailed(stored,
                     "auto-ops: 读取 project_config.status 失败（D-R2A2-01，无法 reconcile 库态）",
                     {{"project_id", rows.project_id}});
  // After a failed read this is empty and so differs from kActive, which means the write is still
  // tried.
  const std::string previous = stored.value_or("");
  const bool replaced =
      previous != ProjectStatus::kActive &&
      StoreStatus(rows, ProjectStatus::kActive,
                  "auto-ops: status reconcile 为 active 写库失败（D-R2A2-01，页面仍会显示已停止）");
  // A stored kPaused comes back as kPaused once overwritten. Nothing comes back if the status was
  // already active, could not be read, or could not be replaced.
  return replaced ? previous : "";
}

}  // namespace

Result<StartOutcome> ProjectControl::Start(const Context& ctx, std::string_view project_id) const {
  // Kept in a local so that the hold spans the checks, the engine call and the status write.
  const auto control = TRY(engine_.HoldControl(ctx, project_id));
  const ProjectRows rows = RowsOf(ctx, project_id);
  const auto config = TRY_OR(LoadProjectConfig(ctx, db_, project_id), Fail(kErrNotFound, error));
  TRY(RequireAutomaticMode(config));
  const bool running = engine_.IsProjectRunning(project_id);
  // Only a loop about to be started needs the strategy; one that is already running skips this
  // check.
  if (!running && !HasConfirmedStrategy(rows)) return StrategyUnconfirmed();
  TRY(RequireAiBudget(rows, config));
  // The row can disagree with a running loop, for example still say stopped, so it is corrected
  // here without starting anything.
  if (running)
    return StartOutcome{.already_running = true, .reconciled_from = ActivateProjectStatus(rows)};

  StartOutcome outcome;
  // The callback writes to `outcome` by reference, so it has to run before StartProject returns.
  TRY(engine_.StartProject(ctx, project_id,
                           [&] { outcome.reconciled_from = ActivateProjectStatus(rows); }));
  return outcome;
}

Result<void> ProjectControl::Resume(const Context& ctx, std::string_view project_id) const {
  const auto control = TRY(engine_.HoldControl(ctx, project_id));
  const ProjectRows rows = RowsOf(ctx, project_id);
  // Unlike in Start, a config that fails to load does not end the call; the two checks inside are
  // passed over.
  if (const auto config = LoadProjectConfig(rows.ctx, db_, project_id)) {
    TRY(RequireAutomaticMode(*config));
    TRY(RequireAiBudget(rows, *config));
  }
  const auto gate = budget_.GateStatus(rows.ctx, project_id);
  log::WarnIfFailed(gate, "budget gate status failed on resume", {{"project_id", project_id}});
  // A failed gate read has been logged above and does not block; only a total known to be exceeded
  // refuses the resume.
  if (gate && gate->total_exceeded) {
    return AppError(kErrTooManyReqs, "总预算已耗尽，请补充总预算后继续");
  }
  // Resuming a loop that is not running starts it, as a start does.
  if (!engine_.IsProjectRunning(project_id) && !HasConfirmedStrategy(rows))
    return StrategyUnconfirmed();
  // Budget recovery comes before the active status is stored. Neither result reaches the caller,
  // so a failed status write shows only in the log.
  return engine_.StartProject(ctx, project_id, [&] {
    std::ignore = budget_.RecoverAfterTopUp(rows.ctx, project_id);
    StoreStatus(rows, ProjectStatus::kActive);
  });
}

Result<HaltOutcome> ProjectControl::Pause(const Context& ctx, std::string_view project_id,
                                          std::string_view reason) const {
  const auto control = TRY(engine_.HoldControl(ctx, project_id));
  // Comes first so that an engine error returns before the row or any task is touched.
  TRY(engine_.PauseProject(project_id));
  const ProjectRows rows = RowsOf(ctx, project_id);
  const bool persisted = StoreStatus(rows, ProjectStatus::kPaused);
  // Adds the reason and time to running tasks but leaves their status alone. A failure here is
  // only logged; the outcome reports just the project's status.
  log::WarnIfFailed(rows.Of<model::AutoOpsTask>()
                        .Where("status = ?", model::TaskStatus::kRunning)
                        .Update({{"interrupt_reason", CutChars(reason, kMaxInterruptReasonChars)},
                                 {"suspended_at", db_.Now()}}),
                    "auto-ops: marking the running tasks as suspended failed",
                    {{"project_id", project_id}});
  return HaltOutcome{.status_persisted = persisted};
}

Result<HaltOutcome> ProjectControl::Stop(const Context& ctx, std::string_view project_id) const {
  const auto control = TRY(engine_.HoldControl(ctx, project_id));
  const log::Fields project = {{"project_id", project_id}};
  const auto stopped = engine_.StopProject(project_id);
  // kErrNotFound means there is no loop, which counts as already stopped. Any other error,
  // including one without an app error, returns before the status is written. The null check must
  // stay first.
  if (!stopped && (stopped.error().app() == nullptr || stopped.error().app()->code != kErrNotFound))
    return stopped.error();
  const bool had_loop = stopped.has_value();
  if (!had_loop) {
    log::Info("auto-ops: /stop 命中 loop not found，按 W4-15 §3(C) 幂等收口（仍落 status=stopped）",
              project);
  }
  const ProjectRows rows = RowsOf(ctx, project_id);
  // The loaded config is not used. Going by the log text, the load creates a missing row; without
  // a row the update below would match nothing and status_persisted would be false.
  log::ErrorIfFailed(LoadProjectConfig(rows.ctx, db_, project_id),
                     "auto-ops: /stop 惰性建行读取失败，status 可能无法落 stopped（W4-15 §3(C)）",
                     project);
  const bool persisted = StoreStatus(
      rows, ProjectStatus::kStopped,
      "auto-ops: /stop 写 project_config.status=stopped 失败（W4-15 §3(C)，页面仍会显示运行中）");
  return HaltOutcome{.already_stopped = !had_loop, .status_persisted = persisted};
}

// Once a loop has changed, the stored status must follow even if the caller has left.
ProjectRows ProjectControl::RowsOf(const Context& ctx, std::string_view project_id) const {
  return {ctx.Detached(), db_, project_id};
}

// A failed read counts as unconfirmed, so no loop is started on an unknown strategy.
bool HasConfirmedStrategy(const ProjectRows& rows) {
  return ConfirmedStrategyState(rows.ctx, rows.db, rows.project_id,
                                SessionScope::kProjectOrUnassigned)
      .value_or(false);
}

}  // namespace loom::corvane::autoops
