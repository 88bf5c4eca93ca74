/*
 * Runs a pass every 30 seconds that writes and pushes the reports whose time window is open. Tick
 * loads the enabled configs, DuePeriod picks a project's first open period that has no report yet,
 * and GenerateAndPush writes and sends it. Passes repeat within a window, so the check for an
 * existing report is what prevents duplicates.
 */
#include "corvane/report/report_scheduler.h"

#include <vector>

#include "base/log/log.h"

namespace loom::corvane::report {
namespace {

constexpr int kReportHour = 9;
// Both minute limits are inclusive: the daily and weekly windows last until 09:05:59, the monthly
// one until 09:10:59.
constexpr int kLastMinute = 5;
constexpr int kLastMonthlyMinute = 10;
constexpr int kMonday = 1;

// The periods whose window is open, in the order in which their reports are written. On a Monday
// the monthly report waits for the weekly window to close.
std::vector<Period> OpenWindows(const model::ReportConfig& config, Time now) {
  const CivilTime clock = now.Civil();
  std::vector<Period> open;
  if (clock.hour != kReportHour) return open;
  if (config.daily_enabled && clock.minute <= kLastMinute) open.push_back(Period::Day(now));
  // On a Monday the 1st with all three enabled, 09:03 opens day and week; at 09:07 this condition
  // fails and the month opens instead.
  if (config.weekly_enabled && now.Weekday() == kMonday && clock.minute <= kLastMinute) {
    open.push_back(Period::Week(now));
  } else if (config.monthly_enabled && clock.day == 1 && clock.minute <= kLastMonthlyMinute) {
    open.push_back(Period::Month(now));
  }
  return open;
}

}  // namespace

void ReportScheduler::StartScheduler() {
  const std::lock_guard lock(mutex_);
  if (tasks_) return log::Warn("report scheduler already running");
  tasks_ = std::make_unique<TaskGroup>("report scheduler");
  tasks_->Every(
      clock_, 30s, [this](const Context& ctx) { Tick(ctx); }, TaskGroup::FirstRun::kAtOnce);
  log::Info("report scheduler started (30s tick)");
}

void ReportScheduler::StopScheduler() {
  std::unique_ptr<TaskGroup> running;
  {
    const std::lock_guard lock(mutex_);
    // Moved out under the lock but stopped after its release, so waiting for a pass does not hold
    // the mutex. A second stop finds null and returns.
    running = std::move(tasks_);
  }
  if (!running) return;
  running->Stop();
  log::Info("report scheduler stopped");
}

void ReportScheduler::Tick(const Context& ctx) const {
  const auto configs = settings_.ListEnabled(ctx);
  if (ctx.Done() || !log::ErrorIfFailed(configs, "report scheduler: failed to load configs"))
    return;

  // Read once for all projects, so that slow reports early in the pass do not close the window for
  // later ones.
  const Time now = clock_.Now();
  for (const model::ReportConfig& config : *configs) {
    const auto due = DuePeriod(ctx, config, now);
    log::ErrorIfFailed(due, "report scheduler: duplicate check failed, skipped",
                       {{"project_id", config.project_id}});
    if (due && *due) GenerateAndPush(ctx, config.project_id, **due);
  }
}

Result<std::optional<Period>> ReportScheduler::DuePeriod(const Context& ctx,
                                                         const model::ReportConfig& config,
                                                         Time now) const {
  for (const Period& period : OpenWindows(config, now)) {
    // A failed check returns an error and the project is skipped for this pass, rather than
    // risking a second report. Further open periods wait for a later pass.
    if (!TRY(engine_.HasReport(ctx, config.project_id, period))) return period;
  }
  return std::nullopt;
}

void ReportScheduler::GenerateAndPush(const Context& ctx, const std::string& project_id,
                                      const Period& period) const {
  Result<model::ReportRecord> record =
      engine_.GenerateReport(ctx, project_id, period, ReportEngine::Asker::kSchedule);
  if (!log::ErrorIfFailed(record, "scheduled report generation failed",
                          {{"project_id", project_id}}))
    return;
  log::ErrorIfFailed(pusher_.PushReport(ctx, *record), "scheduled report push failed",
                     {{"report_id", record->id}});
}

}  // namespace loom::corvane::report
