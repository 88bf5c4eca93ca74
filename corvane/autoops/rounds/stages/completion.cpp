/*
 * Turns an agent's claim that its task is finished into a verdict and acts on it. Judge answers
 * kPending by itself when no claim was made, and otherwise leaves the decision to the acceptor.
 * ProcessTaskCompletion records the reason for the verdict, then marks the task finished, counts a
 * redo or a rejection, or takes the task out of rotation. An escalation, or a rejection that
 * reaches the limit, saves the schedule from here. Only that last rejection makes the stage fail.
 */
#include "corvane/autoops/rounds/stages/completion.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/finished_marker.h"
#include "corvane/autoops/rounds/store/guard_pause.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::autoops {
namespace {

using model::AcceptanceStatus;

// Rejections 1 and 2 of a task let the project go on and the third halts it. A redo in between
// does not reset the count.
constexpr int64_t kRejectLimit = 3;

// A marker or a report is enough to reach the acceptor, but neither is taken as proof of the work.
// kPending stands both for "no claim" and for "the check itself failed", so neither case costs the
// task a redo or a rejection.
Verdict Judge(const Round& round, const ScheduleTask& task, const Claim& claim) {
  const auto marker = DetectTaskFinished(claim.output);
  if (!marker && !claim.report) {
    return {AcceptanceStatus::kPending,
            fmt::format("no marker in tail {} runes (need {} / {} 成对括号或独占收尾行，"
                        "或调用 report_task_done 申报)",
                        kMarkerWindowChars, kTaskFinishedMarker, kTaskFinishedMarkerChinese)};
  }
  // With no marker, claim.report must hold a value here, since the case with neither has returned
  // above.
  if (!marker) {
    log::Info("round: closure via report_task_done (无 L0 尾部标记，仍获准进入独立验收)",
              {{"task_id", task.task_id},
               {"agent_id", claim.report->agent_id},
               {"items", claim.report->items.size()}});
  }
  const Context ctx = claim.report ? round.ctx.With(*claim.report) : round.ctx;
  auto verdict = round.services.acceptor.Check(ctx, task, claim.output);
  // A judge whom a stop cut short has found no fault with the work.
  if (verdict && verdict->status == AcceptanceStatus::kRedo && ctx.Done()) {
    // The stop's error leads to kPending below, so redo_count stays as it was. Only kRedo is
    // replaced: a pass or a rejection stands even if a stop has arrived.
    verdict = ctx.Check().error();
  }
  if (verdict) return *verdict;
  return {AcceptanceStatus::kPending, fmt::format("acceptance check error: {} (marker={})",
                                                  verdict.error(), marker.value_or(""))};
}

std::string ClosureCriteria(const ScheduleTask& task) {
  return IsBlank(task.done_when) ? "未设置，请到任务面板补充收口判据" : task.done_when;
}

std::string AcceptanceLink(const Round& round, const ScheduleTask& task) {
  return fmt::format("/project/{}/autoops/acceptance?task_id={}", round.project_id(), task.task_id);
}

// Counts first and compares afterwards, so a count of 2 becomes 3, is no longer below the limit,
// and halts. The error tells the caller that the project is paused.
Result<void> HandleRejection(Round& round, ScheduleTask& task) {
  if (++task.reject_count < kRejectLimit) return {};
  round.Notify("任务验收多次被拒",
               fmt::format("任务 {} 已被验收拒绝 {} 次（完成标准: {}），已暂停项目循环，"
                           "请人工介入处理。验收记录：{}",
                           task.task_id, task.reject_count, ClosureCriteria(task),
                           AcceptanceLink(round, task)),
               "验收多次被拒通知外发未入队");
  round.GuardPause(RejectLimitReason(task.task_id, task.reject_count));
  return Errorf("task {} rejected {} times, project paused", task.task_id, task.reject_count);
}

void LogEscalation(const Round& round, const ScheduleTask& task, int64_t detached_slots) {
  const Json detail{{"detached_slots", detached_slots},
                    {"redo_count", task.redo_count},
                    {"reject_count", task.reject_count},
                    {"task_id", task.task_id},
                    {"task_name", task.name},
                    {"task_status", task.status},
                    {"verdict", AcceptanceStatus::kEscalated}};
  // The audit row is written after the fact. If it cannot be stored, that is logged and the
  // escalation stands.
  log::WarnIfFailed(round.rows.Create(model::ChangeLog{
                        .entity_type = "task",
                        .entity_id = task.task_id,
                        .action = "acceptance_escalate",
                        .detail = detail.Encode(),
                        .reason = "redo retries exhausted → 任务转人工并摘出轮转（项目未暂停）",
                        .operator_ = "autoops.acceptance"}),
                    "auto-ops: 升级人工审计写入 change_logs 失败",
                    {{"project_id", round.project_id()}, {"task_id", task.task_id}});
  log::Warn(
      "auto-ops: 验收返工预算耗尽 → 任务升级人工并摘出轮转，项目继续推进（ISSUE-W4-46 不连坐）",
      {{"task_id", task.task_id},
       {"redo_count", task.redo_count},
       {"reject_count", task.reject_count},
       {"detached_slots", detached_slots}});
}

// Hands the task to a person, while the rest of the project goes on.
void HandleEscalation(Round& round, ScheduleTask& task) {
  task.status = model::TaskStatus::kEscalated;
  task.acceptance_status = AcceptanceStatus::kEscalated;
  // Counted before the replacement, which removes the very ids to be counted. Slots are blanked in
  // place, not erased, so the others keep their positions: with slots a, b, a and task a
  // escalated, b stays at index 1 and detached_slots is 2.
  const int64_t detached_slots = std::ranges::count(round.schedule.slots, task.task_id);
  std::ranges::replace(round.schedule.slots, task.task_id, std::string());
  // The status gets a write of its own ahead of the schedule. A failure is logged and the
  // escalation goes on, but after a restart the task might then be picked again.
  log::ErrorIfFailed(
      round.rows.Task(task.task_id).Update({{"status", task.status}}),
      "auto-ops: 任务置 escalated 落库失败（重启后可能被重新拣中并重烧返工轮，ISSUE-W4-46）",
      {{"project_id", round.project_id()}, {"task_id", task.task_id}});
  round.SaveSchedule();
  LogEscalation(round, task, detached_slots);
  round.Notify("任务返工预算已用尽，转人工处理",
               fmt::format("任务 {}（{}）返工 {} 次仍未通过独立验收，已转人工并摘出轮转，"
                           "项目其余任务继续推进。完成标准: {}。"
                           "请补充收口判据或人工重做后恢复该任务。验收记录：{}",
                           task.task_id, task.name, task.redo_count, ClosureCriteria(task),
                           AcceptanceLink(round, task)),
               "返工预算用尽通知外发未入队");
}

}  // namespace

Result<void> ProcessTaskCompletion(Round& round, ScheduleTask& task, const Claim& claim) {
  const Verdict verdict = Judge(round, task, claim);
  // Stored before the pending case returns, so that a round without a decision also shows why.
  round.record.SaveClosureReason(verdict, claim.ClosureLine());
  if (verdict.status == AcceptanceStatus::kPending) return {};

  const bool passed = verdict.status == AcceptanceStatus::kPass;
  if (passed) {
    if (verdict.IsSampledSkip()) {
      log::Info("acceptance sampled skip (low risk, zero-cost pass)", {{"task_id", task.task_id}});
    }
    MarkTaskFinished(round.schedule, task.task_id, round.services.clock.Now());
  } else if (verdict.status == AcceptanceStatus::kRedo) {
    // No limit is tested here. The redos end when the acceptor answers kEscalated.
    ++task.redo_count;
  } else if (verdict.status == AcceptanceStatus::kReject) {
    // At the limit TRY returns from here, so the recorder below hears only of rejections that did
    // not halt the project.
    TRY(HandleRejection(round, task));
  } else if (verdict.status == AcceptanceStatus::kEscalated) {
    HandleEscalation(round, task);
  }
  // The recorder is optional. It gets passed as true for kPass alone; a redo, a rejection and an
  // escalation all arrive as false.
  if (const SkillRecorder& record = round.services.skill_recorder) {
    record({round.project_id(), task.role_id, task.task_id, round.number, passed});
  }
  return {};
}

}  // namespace loom::corvane::autoops
