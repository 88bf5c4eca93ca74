/*
 * Carries one round of a project from the leftovers of earlier rounds to the check of its own
 * cost. It bills and closes what still counts as running, passes the gates, picks a review, a task
 * or a free round, and runs it. A gate or stage that fails returns its error through TRY, so
 * nothing after it runs.
 */
#include "corvane/autoops/rounds/stages/run_round.h"

#include "base/log/log.h"
#include "corvane/autoops/rounds/stages/free_round.h"
#include "corvane/autoops/rounds/stages/gates.h"
#include "corvane/autoops/rounds/stages/review_round.h"
#include "corvane/autoops/rounds/stages/task_round.h"
#include "corvane/autoops/rounds/store/rejection_replay.h"
#include "corvane/autoops/rounds/store/round_record.h"
#include "corvane/autoops/rounds/store/schedule_loader.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::autoops {
namespace {

// With neither a review nor a task, the round is a free one.
struct Agenda {
  bool review = false;
  ScheduleTask* task = nullptr;
};

bool ReviewIsDue(const Round& round) {
  const ScheduleMeta& meta = round.schedule.meta;
  const int64_t interval =
      meta.review_every_rounds > 0 ? meta.review_every_rounds : kDefaultReviewEveryRounds;
  // With review_every_rounds at 5 and the last review in round 10, round 15 is due, since 15 - 10
  // >= 5. A schedule whose tasks are all finished is due at once.
  return round.number - meta.last_review_round >= interval || round.schedule.AllFinished();
}

Agenda DetermineMode(Round& round) {
  ScheduleMeta& meta = round.schedule.meta;
  if (meta.review_requested) return {.review = true};
  ScheduleTask* task = PickTaskForRound(round.schedule, meta.task_run_count);
  if (meta.free_mode) {
    // Free mode without a task returns before ReviewIsDue is asked, so an idle project gets a
    // review only when one is requested.
    if (!task) return {};
    meta.free_mode = false;
    log::Info("auto-ops: free 模式拾取到待办任务，复位 free 标记恢复推进",
              {{"project_id", round.project_id()}, {"task_id", task->task_id}});
  }
  return ReviewIsDue(round) ? Agenda{.review = true} : Agenda{.task = task};
}

}  // namespace

Result<void> RunRound(const Context& loop_ctx, const RoundHost& host, std::string_view project_id) {
  const Context ctx = llm::WithProjectID(loop_ctx, project_id);
  const ProjectRows rows(ctx.Detached(), host.services.db, project_id);
  // What earlier rounds spent counts before the budget is looked at. Those still "running" have
  // ended, and are billed before they are closed, so that each is closed with its totals.
  host.services.billing.BillOutstanding(rows.ctx, project_id, RunningRounds(rows));
  CloseStaleRunningRounds(rows, host.unsaved_ends);

  TRY(PassBudgetGate(host, rows));
  // Has to come before LoadSchedule, so that a task reopened here is already pending in the
  // schedule that this round picks from.
  ReplayHumanRejections(rows);
  Schedule schedule = TRY(LoadSchedule(rows));
  ProjectConfigInfo config = TRY(LoadStoredProjectConfig(rows.ctx, rows.db, project_id));
  Round round{host, ctx, rows, std::move(config), std::move(schedule)};

  TRY(CheckRoundLimit(round));
  TRY(CheckTerminateGoal(round));
  // The reads above use the detached context of `rows` and do not notice a stop, so it is checked
  // here before work starts.
  TRY(ctx.Check());

  const Agenda agenda = DetermineMode(round);
  if (agenda.review) {
    TRY(RunReviewRound(round));
  } else if (agenda.task) {
    TRY(RunTaskRound(round, *agenda.task));
  } else {
    RunFreeRound(round);
  }
  return CheckRoundCost(round);
}

}  // namespace loom::corvane::autoops
