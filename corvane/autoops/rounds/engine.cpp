/*
 * Launches, halts and resumes the loops that run projects' rounds, and settles rounds that ended
 * without a bill or a stored end. Start closes leftover rounds, spawns the settling work and
 * launches loops; Stop winds all of it down. A change to a loop and its stored state happens under
 * the project's control: StartProject, PauseProject and StopProject expect the caller to hold it,
 * while RoundControl and the budget brakes take it themselves. The rounds, the settling work and
 * Stop share unsaved_ends_.
 */
#include "corvane/autoops/rounds/engine.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/rounds/stages/run_round.h"
#include "corvane/autoops/rounds/store/guard_pause.h"

namespace loom::corvane::autoops {
namespace {

using model::ProjectStatus;

constexpr Duration kStopTimeout = 10s;
// For a round that still bills a long log once its time is up, to end it at its chunk's end.
constexpr Duration kBillingStopTimeout = 5s;
constexpr Duration kCrashNoticeTimeout = 10s;
// A round end that the database missed is tried again after the first, doubling up to the last.
constexpr Duration kRoundEndRetryFirst = 1s;
constexpr Duration kRoundEndRetryLast = 5s;
constexpr Duration kRoundEndLastTryTimeout = 5s;

}  // namespace

// The callbacks capture this, so the engine must stay at its address. loops_ is declared after the
// services, unsaved_ends_ and round_control_ that its rounds use, so it is built after them and
// destroyed before them.
AutoOpsEngine::AutoOpsEngine(RoundServices services, EngineConfig config)
    : services_(std::move(services)),
      config_(config),
      unsaved_ends_([this](const Context& ctx, uint64_t round_id) {
        services_.billing.BillEnded(ctx, {round_id});
      }),
      loops_({.run_round =
                  [this](const Context& ctx, const std::string& project_id, auto& errors) {
                    return RunRound(ctx, {services_, round_control_, errors, unsaved_ends_},
                                    project_id);
                  },
              .on_crash = std::bind_front(&AutoOpsEngine::AnnounceCrash, this)},
             services_.clock, config_.default_interval) {}

Result<void> AutoOpsEngine::Start(const Context& ctx) {
  const auto active = TRY(services_.db.From<model::ProjectConfig>(ctx)
                              .Where("status = ?", ProjectStatus::kActive)
                              .Find(),
                          "load running project configs");
  const auto listed = GuardPausedProjects(ctx, services_.db);
  log::ErrorIfFailed(listed, "auto-ops start: 兜底暂停旗标加载失败，按无旗标处理");
  const auto guard_paused = listed.value_or(std::vector<std::string>());

  // No round runs in this engine yet: those that say they do were left by one that stopped, and
  // their agents ended with it.
  const int64_t interrupted = KeepEndsOfInterruptedRounds(
      ctx, services_.db, ServedProjects(ctx), services_.billing.projects_dir(), unsaved_ends_);
  if (interrupted > 0) {
    log::Info("auto-ops start: rounds that a stopped engine left running are closed and billed",
              {{"rounds", interrupted}});
  }
  background_.Spawn(ctx, [this](const Context& settle) { SettleEndedRounds(settle); });

  int64_t started = 0;
  for (const model::ProjectConfig& project : active) {
    if (!IsAutomaticRunMode(project.run_mode)) continue;
    // Has to come before StartProject, which lifts the guard pause that this check looks for.
    if (!MayRelaunch(RowsOf(ctx, project.project_id), guard_paused)) continue;
    // Not used by name, but it holds the project's control until the end of this iteration, as
    // StartProject requires.
    const auto control = TRY(HoldControl(ctx, project.project_id));
    if (log::WarnIfFailed(StartProject(ctx, project.project_id), "project loop not started",
                          {{"project_id", project.project_id}})) {
      ++started;
    }
  }
  // The count covers all active projects, launched or not: with 5 active, 2 of them not in an
  // automatic mode and 1 guard-paused, it logs count 5 and started 2 at most.
  log::Info("auto-ops engine started", {{"count", active.size()}, {"started", started}});
  return {};
}

void AutoOpsEngine::SettleEndedRounds(const Context& ctx) {
  // Rounds that ended before their bills were written, which may take long for a long log: the
  // engine starts and stops meanwhile. Also those whose ends it keeps, which have ended.
  services_.billing.BillOutstanding(ctx, "", unsaved_ends_.Rounds(""));
  Duration delay = kRoundEndRetryFirst;
  // With nothing waiting, this looks again every second, so a missed end gets its first try within
  // about that time. Refusals in a row then space the tries by 2s, 4s, 5s and 5s, and a success
  // brings the delay back to 1s.
  do {
    const bool written =
        unsaved_ends_.empty() || unsaved_ends_.Flush(ctx, services_.db, "").empty();
    delay = written ? kRoundEndRetryFirst : std::min(delay * 2, kRoundEndRetryLast);
  } while (services_.clock.Sleep(ctx, delay));
}

std::vector<std::string> AutoOpsEngine::ServedProjects(const Context& ctx) const {
  // Calling an empty std::function would throw, so an unset one is answered here.
  if (!config_.served_projects) return {};
  return config_.served_projects(ctx);
}

// Only a clear "not confirmed" stores a guard pause, which keeps the project down across restarts
// until StartProject lifts it. A failed query skips the project for this start alone, and the next
// start asks again.
bool AutoOpsEngine::MayRelaunch(const ProjectRows& rows,
                                const std::vector<std::string>& guard_paused) const {
  const log::Fields project = {{"project_id", rows.project_id}};
  if (IsOneOf(rows.project_id, guard_paused)) {
    log::Warn("auto-ops start: 项目处于兜底暂停（跨重启生效），跳过自动拉起，请人工确认后再继续",
              project);
    return false;
  }
  const auto confirmed =
      ConfirmedStrategyState(rows.ctx, rows.db, rows.project_id, config_.strategy_scope);
  if (!log::ErrorIfFailed(confirmed,
                          "auto-ops start: 执行策略确认状态查询失败，跳过自动拉起"
                          "（不落兜底旗标，避免瞬时故障钉死项目）",
                          project)) {
    return false;
  }
  if (*confirmed) return true;
  log::Warn("auto-ops start: strategy not confirmed, project not launched", project);
  log::ErrorIfFailed(SetGuardPause(rows, "strategy_not_confirmed"),
                     "auto-ops start: 策略未确认旗标落库失败（本轮仍跳过，下次重启会再告警一次）",
                     project);
  return false;
}

void AutoOpsEngine::Stop() {
  // Only signals the settling work. The wait for it comes after the loops, so that it can finish
  // while they are waited for.
  background_.Cancel();
  bool stopped = loops_.StopAll(kStopTimeout);
  if (!stopped) {
    // The rest of a log that a round bills is billed after the next start, from where it got.
    services_.billing.Stop();
    stopped = loops_.StopAll(kBillingStopTimeout);
  }
  // The call stands on the left of && so that it runs even when the loops have already timed out;
  // on the right it would be skipped.
  stopped = background_.Stop(kBillingStopTimeout) && stopped;
  if (!unsaved_ends_.empty()) {
    // Comes after the waits, because a round that ends during them can still leave an unsaved end.
    // It uses a fresh context with its own limit, so the cancellation above does not reach it.
    // What it returns are the ends that are still not written.
    const auto lost = unsaved_ends_.Flush(
        Context::Background().WithTimeout(kRoundEndLastTryTimeout), services_.db, "");
    if (!lost.empty()) {
      log::Warn("auto-ops engine stops with round ends that the database missed",
                {{"rounds", lost.size()}});
    }
  }
  if (!stopped) {
    log::Warn(
        "auto-ops engine stop timeout, some loops still finishing "
        "(in-flight rounds may be interrupted)",
        {{"timeout", kStopTimeout}});
  }
  log::Info("auto-ops engine stopped");
}

Result<KeyedMutex::Hold> AutoOpsEngine::HoldControl(const Context& ctx,
                                                    std::string_view project_id) {
  return controls_.Lock(ctx, project_id);
}

// If the guard pause cannot be lifted, nothing else happens: before_rounds is not called and no
// loop is woken or launched.
Result<void> AutoOpsEngine::StartProject(const Context& ctx, std::string_view project_id,
                                         const std::function<void()>& before_rounds) {
  TRY(ClearGuardPause(RowsOf(ctx, project_id), services_.router));
  if (before_rounds) before_rounds();
  return loops_.Run(project_id);
}

Result<void> AutoOpsEngine::PauseProject(std::string_view project_id) {
  return loops_.Pause(project_id);
}

Result<void> AutoOpsEngine::StopProject(std::string_view project_id) {
  return loops_.Stop(project_id);
}

// This override receives no context, so the wait for the control has no deadline and does not end
// with the round.
Result<void> AutoOpsEngine::RoundControl::PauseProject(std::string_view project_id) {
  const auto control = TRY(engine_.HoldControl(Context::Background(), project_id));
  return engine_.PauseProject(project_id);
}

Result<void> AutoOpsEngine::RoundControl::StopProject(std::string_view project_id) {
  const auto control = TRY(engine_.HoldControl(Context::Background(), project_id));
  return engine_.StopProject(project_id);
}

Result<void> AutoOpsEngine::RoundControl::PauseProjectDurable(const Context& ctx,
                                                              std::string_view project_id,
                                                              std::string_view reason) {
  const auto control = TRY(engine_.HoldControl(ctx, project_id));
  // The loop is paused first and its result kept, and the guard pause is stored even when there
  // was no loop to pause. A failure to store it is logged, and the caller gets the loop's result.
  Result<void> paused = engine_.PauseProject(project_id);
  log::ErrorIfFailed(SetGuardPause(engine_.RowsOf(ctx, project_id), reason),
                     "auto-ops: 兜底暂停持久化失败，重启后该暂停可能无声解除（A22-OE4）",
                     {{"project_id", project_id}, {"reason", reason}});
  return paused;
}

Result<void> AutoOpsEngine::RoundControl::HaltProject(const Context& ctx,
                                                      std::string_view project_id,
                                                      std::string_view status) {
  const auto control = TRY(engine_.HoldControl(ctx, project_id));
  // Any status other than kStopped pauses the loop. The result is ignored because a project
  // without a loop still needs its status stored, and that write decides what the caller gets.
  std::ignore = status == ProjectStatus::kStopped ? engine_.StopProject(project_id)
                                                  : engine_.PauseProject(project_id);
  return WriteHaltStatus(engine_.RowsOf(ctx, project_id), status);
}

Result<void> AutoOpsEngine::PauseForBudgetMeltdown(const Context& ctx, std::string_view project_id,
                                                   std::string_view reason) {
  const auto control = TRY(HoldControl(ctx, project_id));
  // A project without a loop is no error here: the paused status below is what keeps the next
  // Start from launching it.
  if (!PauseProject(project_id)) {
    log::Info("resource meltdown: 无内存项目循环，仅回写停表状态（不视为失败）",
              {{"project_id", project_id}});
  }
  TRY(WriteHaltStatus(RowsOf(ctx, project_id), ProjectStatus::kPaused),
      "resource meltdown pause project_id={}", project_id);
  log::Warn("resource meltdown: 项目已暂停（status=paused）",
            {{"project_id", project_id}, {"reason", reason}});
  return {};
}

Result<void> AutoOpsEngine::ResumeForBudgetTopUp(const Context& ctx, std::string_view project_id) {
  const auto control = TRY(HoldControl(ctx, project_id));
  const auto settings = RowsOf(ctx, project_id).Of<model::ProjectConfig>();
  const auto project =
      TRY(settings.FirstOrNone(), "resource topup resume project_id={}", project_id);
  if (!project || project->status == ProjectStatus::kStopped ||
      !IsAutomaticRunMode(project->run_mode)) {
    return {};
  }
  // Matches a paused row only, so a row that is already active is left as it is. It runs before
  // the loop starts, since a later write could undo a halt by the first round.
  const auto activated = settings.Where("status = ?", ProjectStatus::kPaused)
                             .Update({{"status", ProjectStatus::kActive}});
  Result<void> resumed = StartProject(ctx, project_id);
  log::WarnIfFailed(resumed, "resource topup: 拉起项目循环失败（仍尝试回写 status=active）",
                    {{"project_id", project_id}});
  // Checked only after the start, so a failed status write does not keep the loop from running,
  // yet the caller still learns of it.
  TRY(activated, "resource topup resume project_id={}: 回写 status=active 失败", project_id);
  log::Info("resource topup: 项目预算补足并已恢复（status=active）", {{"project_id", project_id}});
  return resumed;
}

// Makes its own context with a limit of ten seconds, as the callback is handed none. A notice that
// cannot be sent is logged and goes no further.
void AutoOpsEngine::AnnounceCrash(const std::string& project_id, const Error& crash) const {
  log::WarnIfFailed(
      services_.notifier.SendNotification(
          Context::Background().WithTimeout(kCrashNoticeTimeout), project_id,
          "auto-ops 循环异常退出",
          fmt::format("项目循环发生未捕获 panic 已停止：{}，请查看服务端日志后重新启动项目", crash),
          {}),
      "循环异常退出通知外发未入队", {{"project_id", project_id}});
}

// The stored state follows a change of the loop even when its caller has left.
ProjectRows AutoOpsEngine::RowsOf(const Context& ctx, std::string_view project_id) const {
  return {ctx.Detached(), services_.db, project_id};
}

}  // namespace loom::corvane::autoops
