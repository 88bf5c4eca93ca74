/*
 * Counts rounds in which the project is idle and, at set intervals, has new tasks made. If they
 * arrive, a schedule rebuilt from the database is saved with free mode off. In the other cases the
 * round's own schedule is saved, so that the idle count survives.
 */
#include "corvane/autoops/rounds/stages/free_round.h"

#include "base/log/log.h"
#include "corvane/autoops/rounds/store/schedule_loader.h"

namespace loom::corvane::autoops {
namespace {

constexpr int64_t kIdleRoundsPerReplenish = 10;

Result<void> ApplyReplenishedTasks(const Round& round) {
  Schedule fresh = TRY(LoadSchedule(round.rows));
  if (fresh.tasks.empty()) return Error("reload schedule after replenish failed");
  // Built while fresh still holds its tasks, which the next line moves out.
  ScheduleWriter writer(round.rows, fresh);
  Schedule rebuilt = RebuildSchedule(std::move(fresh.tasks), &round.schedule);
  rebuilt.meta.free_mode = false;
  rebuilt.meta.free_round_count = 0;
  rebuilt.meta.review_requested = false;
  ClearReviewRequest(round.rows);
  return writer.Save(rebuilt);
}

}  // namespace

void RunFreeRound(Round& round) {
  const log::Fields project = {{"project_id", round.project_id()}};
  const int64_t idle_rounds = ++round.schedule.meta.free_round_count;
  log::Info("free 模式空转保护：无待办任务，跳过本轮 LLM 调用并延后调度",
            {{"project_id", round.project_id()}, {"free_round_count", idle_rounds}});

  // The count was raised above, so it is at least 1 and this holds at 10, 20, 30 and so on.
  if (idle_rounds % kIdleRoundsPerReplenish == 0) {
    const auto added = round.services.projects.AIAnalyzeTask(round.ctx, round.project_id(), "");
    log::WarnIfFailed(added, "free idle AI 补货失败，保持空闲等待（不阻断，下个阈值轮重试）",
                      project);
    if (added &&
        log::WarnIfFailed(ApplyReplenishedTasks(round),
                          "free idle 补货后重排调度失败，保持空闲等待（下轮重试）", project)) {
      log::Info("free idle AI 补货成功，退出 free 模式恢复推进",
                {{"project_id", round.project_id()}, {"new_tasks", added->size()}});
      // Leaves without SaveSchedule: round.schedule still has free mode on and the old tasks, and
      // would overwrite the rebuilt one.
      return;
    }
    // Only a failed request at the tenth idle round sends the notice; later thresholds, such as
    // 20, stay quiet.
    if (!added && idle_rounds == kIdleRoundsPerReplenish) {
      round.Notify("项目进入 free 空闲等待",
                   fmt::format("项目已完成全部任务并空闲等待 {} 轮（不再消耗 LLM）。"
                               "如需继续运营，请注入新信息并触发 review 重排任务",
                               idle_rounds),
                   "free idle notify failed");
    }
  }
  round.SaveSchedule();
}

}  // namespace loom::corvane::autoops
