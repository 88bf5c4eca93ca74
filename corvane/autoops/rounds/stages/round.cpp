#include "corvane/autoops/rounds/stages/round.h"

#include <algorithm>

#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/auto_ops_round.h"

namespace loom::corvane::autoops {
namespace {

// A schedule that the database missed is tried again after the first, doubling up to the last.
constexpr Duration kScheduleRetryFirst = 1s;
constexpr Duration kScheduleRetryLast = 5s;

const char* ModeOf(const ScheduleTask* task) {
  return task ? model::RoundMode::kTask : model::RoundMode::kReview;
}

}  // namespace

void Round::Open(const ScheduleTask* task) {
  record.SaveStart(number, ModeOf(task), task);
  if (record.id() != 0) ctx = llm::WithRoundID(ctx, record.id());
}

void Round::Count(const ScheduleTask* task, std::string_view status) {
  ++schedule.meta.run_count;
  std::vector<RoundBrief>& history = schedule.meta.round_history;
  history.push_back({number, ModeOf(task), task ? task->task_id : "", std::string(status)});
  if (history.size() > kRoundHistoryLength) history.erase(history.begin());
}

void Round::SaveSchedule() {
  // While the database is away the round's outcome waits for it, since the next round, which
  // cannot start without it either, would otherwise run a finished task again.
  for (Duration delay = kScheduleRetryFirst; !writer.Save(schedule);
       delay = std::min(delay * 2, kScheduleRetryLast)) {
    if (rows.db.Exec(rows.ctx, "SELECT 1")) return;  // It answers, and refuses for good.
    log::Warn("schedule not saved while the database is away, kept for the next try",
              {{"project_id", project_id()}, {"round_no", number}});
    if (!services.clock.Sleep(ctx, delay)) return;
  }
}

void Round::Notify(std::string_view title, std::string_view content,
                   std::string_view failure_log) const {
  log::WarnIfFailed(services.notifier.SendNotification(rows.ctx, project_id(), title, content, {}),
                    failure_log, {{"project_id", project_id()}, {"title", title}});
}

void Round::GuardPause(std::string_view reason) {
  // In this order, or the save could undo the resets of a prompt resume.
  SaveSchedule();
  std::ignore = control.PauseProjectDurable(rows.ctx, project_id(), reason);
}

}  // namespace loom::corvane::autoops
