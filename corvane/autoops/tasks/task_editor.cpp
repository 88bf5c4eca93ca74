/*
 * Carries out what a person decides about a task by hand: edit it, pause or close it, abandon it
 * while it is planned, or send it back into the rotation. The task is read and its status checked
 * first, and status writes then carry a condition, so that a change made in between is not
 * overwritten. Closing takes two calls: EditTask writes the row and returns an EditOutcome, which
 * ConcludeManualClose needs to free the slots and write the change log. Both ways of resuming
 * share FindResumable and SetRunning and differ in where the mode comes from. A failed write to
 * the change log is logged and does not undo the decision.
 */
#include "corvane/autoops/tasks/task_editor.h"

#include <utility>

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/autoops/tasks/project_manager.h"
#include "corvane/errors/errors.h"
#include "corvane/model/auto_ops_meta.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::autoops {
namespace {

using model::TaskStatus;

// Evaluated by the database, so a note is added to the description as it stands at the write, not
// as it was read. The two placeholders take a line break and the note: "abc" with the note "check
// disk" becomes "abc", a new line, then "[注入] check disk". COALESCE is needed because joining to
// NULL gives NULL, which would lose the note.
constexpr auto kAppendNote = R"(COALESCE("desc",'') || ? || '[注入] ' || ?)";
// The resume_mode that ForceResumeTask writes and returns, in place of the mode that an assessment
// gives ResumeTask.
constexpr auto kForced = "forced";

// The columns of an update, together with how the audit trail shows them.
struct Columns {
  db::Assignments assignments;
  Json shown = Json::Object();

  // Feeds both members at once. A column pushed straight into the assignments would change the row
  // without appearing in the audit trail.
  template <typename T>
  void Set(const char* column, const T& value) {
    assignments.push_back({column, value});
    shown.Set(column, value);
  }

  // An absent value adds nothing, so its column stays out of the update and keeps what it holds.
  // The inner call passes a plain T and so lands in the overload above.
  template <typename T>
  void Set(const char* column, const std::optional<T>& value) {
    if (value) Set(column, *value);
  }

  // The final text is known to the database alone, so the trail shows the expression and its two
  // values instead of a description. The order of the values must follow the placeholders in
  // kAppendNote.
  void AppendToDescription(const std::string& note) {
    assignments.push_back({"desc", db::Expr(kAppendNote, "\n", note)});
    shown.Set(
        "desc",
        {{"SQL", kAppendNote}, {"Vars", Json::Array({"\n", note})}, {"WithoutParentheses", false}});
  }
};

// A failure of this read leaves as kErrNotFound, which callers pass on unchanged.
Result<model::AutoOpsTask> FindTask(const ProjectRows& rows, std::string_view task_id) {
  return TRY_OR(rows.Task(task_id).First(), Fail(kErrNotFound, error));
}

// The detail is let go of as it is encoded, so that a long note is not held in both forms.
Result<void> NoteDecision(const ProjectRows& rows, std::string_view task_id, std::string action,
                          Json detail, std::string reason, std::string_view operator_name) {
  return rows.Create(model::ChangeLog{.entity_type = "task",
                                      .entity_id = std::string(task_id),
                                      .action = std::move(action),
                                      .detail = std::move(detail).Encode(),
                                      .reason = std::move(reason),
                                      .operator_ = std::string(operator_name)});
}

// The one table of moves by hand; the check and its error message both draw on it. A status that
// is not listed, such as paused, gives an empty list: leaving it goes through a resume, not
// through an edit.
std::vector<std::string_view> ManualTargets(std::string_view status) {
  if (IsOneOf(status, {TaskStatus::kPending, TaskStatus::kRunning})) return {TaskStatus::kPaused};
  if (status == TaskStatus::kEscalated) return {TaskStatus::kFinished, TaskStatus::kCancelled};
  return {};
}

// With no targets the match fails for whatever was asked, so the empty list needs no case of its
// own here. Moving to the status that the task already has is refused too: a paused task cannot be
// paused again.
Result<void> RequireManualMove(const model::AutoOpsTask& task, std::string_view target) {
  const auto targets = ManualTargets(task.status);
  if (IsOneOf(target, targets)) return {};
  const std::string allowed = targets.empty() ? "无（该状态下 PUT 不接受 status 字段）"
                                              : Join(targets | std::views::transform(Quote), " | ");
  return AppErrorf(
      kErrValidation,
      "非法状态迁移：{} → {}（当前状态 {} 下 PUT 允许的目标态：{}）。"
      "退回轮转请用 POST /tasks/{}/resume 传 decision=force；删除仅适用于「规划中」任务",
      task.status, target, task.status, allowed, task.task_id);
}

// Writes the move only from the status that it was checked against. When another move came first,
// this one is judged again from where that one left the task, as it would be after it.
Result<void> MoveTask(const ProjectRows& rows, model::AutoOpsTask task, std::string_view target,
                      const db::Assignments& columns) {
  // The first try uses the task as the caller checked it, and the other two read it again.
  constexpr int kTries = 3;
  for (int tried = 0; tried < kTries; ++tried) {
    if (tried > 0) {
      task = TRY(FindTask(rows, task.task_id));
      TRY(RequireManualMove(task, target));
    }
    // The old status in the condition makes check and write one step. Say a task read as pending
    // starts running before this line: no row matches, the next try reads running, finds pausing
    // still allowed and writes it. Had it escalated instead, RequireManualMove would refuse the
    // pause. The columns can be reused between tries because they depend on the target, not on the
    // status left behind.
    if (TRY(rows.Task(task.task_id).Where("status = ?", task.status).Update(columns)) > 0) {
      return {};
    }
  }
  return AppError(kErrStateConflict, "任务状态正在被并发修改，请刷新后重试");
}

// Called before a resume, and again by SetRunning when its update matched no row, so that a late
// refusal reads the same as an early one.
Result<model::AutoOpsTask> FindResumable(const ProjectRows& rows, std::string_view task_id) {
  auto task = TRY(FindTask(rows, task_id));
  if (task.finished) return Fail(kErrStateConflict);
  return task;
}

// The counts stay as they are: an escalated task keeps the reworks that it has used. Never over a
// close that came after the task was read: that resume is refused as it would be after the close.
Result<int64_t> SetRunning(const ProjectRows& rows, const model::AutoOpsTask& task,
                           std::string_view resume_mode) {
  const int64_t updated =
      TRY(rows.Task(task.task_id)
              .Where("NOT finished")
              .Update({{"resume_mode", resume_mode}, {"status", TaskStatus::kRunning}}));
  // No row matched, so either the task was closed or is gone, which this second look turns into a
  // refusal, or it reads as unfinished after all. In that last case the 0 goes back, and the
  // callers report it as a resume that did not take effect.
  if (updated == 0) TRY(FindResumable(rows, task.task_id));
  return updated;
}

// Tells a refusal, which carries an AppError, from a write that broke. Callers hand a refusal
// straight back, while a broken write is logged and answered with a message of their own.
bool IsRefusal(const Result<int64_t>& updated) {
  return !updated && updated.error().app() != nullptr;
}

// Takes the result of the write, not just its success, because the decision is recorded even if
// the write failed. The row count is then 0 and the error text goes into the detail.
void NoteForcedResume(const ProjectRows& rows, const model::AutoOpsTask& task, std::string note,
                      const Result<int64_t>& updated, std::string_view operator_name) {
  std::string reason =
      fmt::format("人工强制继续：{} → running（resume_mode={}）", task.status, kForced);
  // Must come before the detail is built, which moves the note away.
  if (!note.empty()) reason += fmt::format("：{}", note);
  Json detail{{"task_id", task.task_id},
              {"decision", "force"},
              {"from_status", task.status},
              {"to_status", TaskStatus::kRunning},
              {"resume_mode", kForced},
              {"context_note", std::move(note)},
              {"rows_affected", updated.value_or(0)}};
  if (!updated) {
    detail.Set("error", updated.error().text());
    reason += "（写库失败，见 detail.error）";
  }
  log::WarnIfFailed(NoteDecision(rows, task.task_id, "manual_resume_force", std::move(detail),
                                 std::move(reason), operator_name),
                    "auto-ops: 人工强制继续审计写入 change_logs 失败（ISSUE-W4-70）",
                    {{"project_id", rows.project_id}, {"task_id", task.task_id}});
}

}  // namespace

// An empty name is refused like an unknown one. EditTask therefore calls this only if the edit
// names an engine.
Result<void> RequireKnownEngine(std::string_view engine_type) {
  if (IsOneOf(engine_type, {model::EngineType::kLoop, model::EngineType::kAgent})) return {};
  return AppErrorf(kErrValidation, "invalid engine_type: {} (must be loop or agent)", engine_type);
}

Result<EditOutcome> EditTask(const ProjectRows& rows, std::string_view task_id,
                             const TaskEdit& edit) {
  // Also proves that the task exists in this project, which an update that matches no row would
  // not report.
  const auto task = TRY(FindTask(rows, task_id));
  if (edit.engine_type) TRY(RequireKnownEngine(*edit.engine_type));
  // Refused as the row would refuse them, before they are copied into the change.
  for (const auto& [column, text] :
       {std::pair{"priority", &edit.priority}, {"model", &edit.model}}) {
    // The pair holds a pointer to the optional, so the first star reaches the optional and the
    // second its text. An absent field is skipped.
    if (*text) TRY(db::CheckTextLength(model::AutoOpsTask::Table(), column, **text));
  }
  Columns columns;
  columns.Set("priority", edit.priority);
  columns.Set("engine_type", edit.engine_type);
  columns.Set("time_limit", edit.time_limit);
  columns.Set("prompt_override", edit.prompt_override);
  columns.Set("model", edit.model);
  columns.Set("use_test_playbook", edit.use_test_playbook);
  if (!edit.inject.note.empty()) columns.AppendToDescription(edit.inject.note);

  // Taken before the write, since the row no longer shows it afterwards.
  EditOutcome outcome{.from_status = task.status};
  if (edit.status) {
    const std::string target = Trim(*edit.status);
    // Done before the time and status columns are added, so the branches below may rely on a
    // target out of ManualTargets.
    TRY(RequireManualMove(task, target));
    const Time now = rows.db.Now();
    columns.Set("status", target);
    columns.Set("updated_at", now);
    // Once the check has passed, a target other than paused is finished or cancelled. Both close
    // the task, so the else branch needs no test; a new target in ManualTargets that does not
    // close would have to be handled here.
    if (target == TaskStatus::kPaused) {
      columns.Set("suspended_at", now);
    } else {
      columns.Set("finished", true);
      columns.Set("finished_at", now);
      outcome.closed_as = target;
    }
  }
  // An edit that asks for nothing succeeds without a write and leaves outcome.written an empty
  // object.
  if (columns.assignments.empty()) return outcome;
  if (!edit.status) {
    TRY(rows.Task(task_id).Update(columns.assignments));
  } else {
    // The other columns travel in the same update as the status, so a refused move leaves them
    // unwritten as well.
    TRY(MoveTask(rows, task, Trim(*edit.status), columns.assignments));
  }
  outcome.written = std::move(columns.shown);
  return outcome;
}

// Expects an outcome whose closed_as is set. The close is already written by then, so nothing is
// returned that could make it look failed.
void ConcludeManualClose(const ProjectRows& rows, std::string_view task_id,
                         const EditOutcome& outcome, std::string_view reason,
                         std::string_view operator_name) {
  // Kept as a result instead of returned early: a failed detach must still reach the change log,
  // with 0 slots and the error text.
  const auto detached = DetachTaskSlotsDurable(rows, task_id);
  const std::string why = FirstNonEmpty({Trim(reason), "人工收场（未填写理由）"});
  Json detail{{"task_id", task_id},
              {"from_status", outcome.from_status},
              {"to_status", outcome.closed_as},
              {"reason", why},
              {"slots_detached", detached.value_or(0)}};
  if (!detached) detail.Set("slots_detach_error", detached.error().text());
  log::WarnIfFailed(NoteDecision(rows, task_id, "manual_task_close", std::move(detail),
                                 fmt::format("人工收场：{} → {}（{}）", outcome.from_status,
                                             outcome.closed_as, why),
                                 operator_name),
                    "auto-ops: 人工收场审计写入 change_logs 失败（ISSUE-W4-70）",
                    {{"project_id", rows.project_id}, {"task_id", task_id}});
}

Result<int64_t> DetachTaskSlotsDurable(const ProjectRows& rows, std::string_view task_id) {
  const auto slots = rows.Of<model::AutoOpsSchedule>().Where("task_id = ?", task_id);
  // Counts distinct slots from 0 up, while the delete below takes the task's rows whatever their
  // slot. With rows in slots 2, 2 and 5, held is 2 and removed is 3, so the warning is logged and
  // 3 is returned.
  const int64_t held = TRY(slots.Where("slot >= 0").Aggregate<int64_t>("COUNT(DISTINCT slot)"),
                           "load schedule slots");
  if (held == 0) return 0;
  const int64_t removed = TRY(slots.Delete(), "detach slots of task {}", task_id);
  if (removed != held) {
    log::Warn(
        "auto-ops: 摘槽判定数与实际删除行数不一致（按实际值记账），"
        "检查 auto_ops_schedules 是否存在重复 slot 行",
        {{"project_id", rows.project_id},
         {"task_id", task_id},
         {"decision", held},
         {"removed", removed}});
  }
  return removed;
}

Result<void> AbandonPlannedTask(const ProjectRows& rows, std::string_view task_id,
                                std::string_view reason, std::string_view operator_name) {
  const auto task = TRY(FindTask(rows, task_id));
  if (task.status != TaskStatus::kPlanning) {
    return AppErrorf(kErrValidation,
                     "仅「规划中」的任务可删除，当前状态：{}。已升级人工（escalated）的任务"
                     "请在任务行「完结/作废归档」收场，或「退回轮转」继续跑；"
                     "暂停单个任务请用 PUT 置 paused，停止整个项目才用控制台的暂停/退出自动运营",
                     task.status);
  }
  // A reason of blanks counts as none and gets the default text.
  return DeleteTask(rows.ctx, rows.db, task_id, operator_name,
                    FirstNonEmpty({Trim(reason), "manual delete: planning task abandoned"}));
}

Result<std::string> ResumeTask(const ProjectRows& rows, const ResumeAssessor& assessor,
                               std::string_view task_id) {
  // Checked before the assessment, so a finished task is refused without being assessed. The task
  // may still be closed while the assessment runs, which is why SetRunning tests again.
  const auto task = TRY(FindResumable(rows, task_id));
  const std::string mode = TRY(assessor.AssessResume(rows.ctx, rows.project_id, task_id)).mode;
  const auto updated = SetRunning(rows, task, mode);
  if (IsRefusal(updated)) return updated.error();
  const log::Fields fields = {
      {"project_id", rows.project_id}, {"task_id", task_id}, {"resume_mode", mode}};
  // Gives false after logging an error. From here on updated holds a row count and may be
  // dereferenced.
  if (!log::ErrorIfFailed(updated,
                          "auto-ops: 恢复模式与 status=running 未落库 ⇒ 评估已做但任务未被真正续接",
                          fields)) {
    return AppErrorf(kErrInternal,
                     "恢复未生效：任务 {} 的 resume_mode/status 写库失败，任务仍停在原状态，"
                     "请重试（评估结论 {} 已留痕）",
                     task_id, mode);
  }
  if (*updated > 0) return mode;
  log::Error("auto-ops: 恢复写库命中 0 行（存在性闸门通过后任务行消失/漂移）⇒ 未续接", fields);
  return AppErrorf(kErrInternal,
                   "恢复未生效：任务 {} 的恢复写库命中 0 行（存在性校验通过后行已不可达），"
                   "请刷新后重试",
                   task_id);
}

Result<std::string> ForceResumeTask(const ProjectRows& rows, std::string_view task_id,
                                    std::string note, std::string_view operator_name) {
  const auto task = TRY(FindResumable(rows, task_id));
  const auto updated = SetRunning(rows, task, kForced);
  if (IsRefusal(updated)) return updated.error();
  // Comes after the refusal check and before the failure checks: a refused resume leaves no entry,
  // while one that broke or matched no row does. The error message below tells the person that the
  // decision was kept, so this order must stay.
  NoteForcedResume(rows, task, std::move(note), updated, operator_name);
  const log::Fields fields = {{"project_id", rows.project_id}, {"task_id", task_id}};
  if (!log::ErrorIfFailed(
          updated, "auto-ops: 人工强制继续的 resume_mode/status=running 未落库 ⇒ 任务未被真正续接",
          fields)) {
    return AppErrorf(kErrInternal,
                     "强制恢复未生效：任务 {} 的 resume_mode/status 写库失败，任务仍停在原状态，"
                     "请重试（人工决策已留痕）",
                     task_id);
  }
  if (*updated > 0) return kForced;
  log::Error("auto-ops: 人工强制继续写库命中 0 行（存在性闸门通过后任务行消失/漂移）⇒ 未续接",
             fields);
  return AppErrorf(kErrInternal,
                   "强制恢复未生效：任务 {} 的恢复写库命中 0 行（存在性校验通过后行已不可达），"
                   "请刷新后重试",
                   task_id);
}

}  // namespace loom::corvane::autoops
