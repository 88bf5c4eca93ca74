/*
 * Reads and requeues the rows of planning tasks and works out where their files lie. The database
 * queries are built on Row, which matches project and task together, so a task id under the wrong
 * project finds nothing. Requeue guards its own update and turns to CheckNotTerminal only to
 * explain why no row changed.
 */
#include "corvane/autoops/governance/planner/planned_tasks.h"

#include <array>

#include "base/core/text.h"
#include "corvane/errors/errors.h"
#include "corvane/tools/workspace/software_names.h"

namespace loom::corvane::autoops {
namespace {

using model::AutoOpsTask;
using model::TaskStatus;

// These statuses end a task even where its finished flag is not set. CheckNotTerminal and Requeue
// both test status and flag, and must agree.
constexpr std::array kTerminalStatuses = {TaskStatus::kFinished, TaskStatus::kCancelled,
                                          TaskStatus::kFailed};

}  // namespace

db::Query<AutoOpsTask> PlannedTasks::Row(const Context& ctx, const TaskRef& task) const {
  return db_.From<AutoOpsTask>(ctx).Where("project_id = ? AND task_id = ?", task.project_id,
                                          task.task_id);
}

Result<AutoOpsTask> PlannedTasks::Load(const Context& ctx, const TaskRef& task) const {
  return TRY(Row(ctx, task).First(), "load task");
}

AutoOpsTask PlannedTasks::LoadOrEmpty(const Context& ctx, const TaskRef& task) const {
  return Load(ctx, task).value_or(AutoOpsTask());
}

TaskWorkspace PlannedTasks::WorkspaceFor(const Context& ctx, const TaskRef& task,
                                         std::string_view preferred_name) const {
  // A task whose row cannot be loaded still gets a workspace, resolved with an empty task name.
  const std::string task_name = LoadOrEmpty(ctx, task).name;
  return {dirs_, task.project_id,
          tools::ResolveSoftwareName(dirs_,
                                     {task.project_id, task.task_id, preferred_name, task_name})};
}

TaskWorkspace PlannedTasks::ExistingWorkspace(const TaskRef& task) const {
  return {dirs_, task.project_id, tools::LookupSoftwareName(dirs_, task.project_id, task.task_id)};
}

Result<void> PlannedTasks::CheckExists(const Context& ctx, const TaskRef& task) const {
  if (!TRY_OR(Row(ctx, task).Exists(), AppErrorf(kErrDBOperation, "读取任务失败: {}", error))) {
    return Fail(kErrNotFound);
  }
  return {};
}

Result<void> PlannedTasks::CheckNotTerminal(const Context& ctx, const TaskRef& task) const {
  // A failed read is reported as a database error and not as a missing task, so an unknown state
  // is never taken for an absent row.
  const auto row =
      TRY_OR(Row(ctx, task).FirstOrNone(),
             AppErrorf(kErrDBOperation,
                       "无法确认任务 {} 的当前状态（读库失败：{}），故不写回 pending —— "
                       "对可能已收场的任务只改 status 会造出「不计完成又永不推进」的僵尸行。"
                       "请修复数据访问后重试。",
                       task.task_id, error));
  if (!row) return Fail(kErrNotFound);
  if (!row->finished && !IsOneOf(row->status, kTerminalStatuses)) return {};
  return AppErrorf(
      kErrStateConflict,
      "任务 {} 已是终态（status={}, finished={}, finished_at={}），定稿/确认不再把它写回 pending："
      "只改 status 而不复位 finished 会让它既不进轮转、也不被完成口径计入（僵尸行，UI "
      "还会显示待办）。"
      "本次请求未改动该任务的任何字段。要重新推进这项工作请新建任务；终态行也不可由人工通道重开"
      "（PUT /api/v1/projects/:id/autoops/tasks/:tid 的白名单同样拒绝终态出边）。",
      task.task_id, row->status, row->finished,
      row->finished_at ? row->finished_at->Format(kDateTimePattern) : "无");
}

Result<void> PlannedTasks::Requeue(const Context& ctx, const TaskRef& task, std::string prompt,
                                   bool use_test_playbook) const {
  // The condition is part of the update, so a task that ended after an earlier check is still left
  // alone. COALESCE is needed because a NULL status would make NOT IN yield NULL and hide the row;
  // IS NOT TRUE likewise accepts a NULL flag.
  const auto open = Row(ctx, task).Where("finished IS NOT TRUE AND COALESCE(status, '') NOT IN ?",
                                         kTerminalStatuses);
  // Built one by one, as a list written in braces would copy a long prompt.
  db::Assignments changes;
  changes.push_back({"prompt_override", std::move(prompt)});
  changes.push_back({"use_test_playbook", use_test_playbook});
  changes.push_back({"status", TaskStatus::kPending});
  const auto rows =
      TRY_OR(open.Update(std::move(changes)), AppErrorf(kErrInternal, "更新任务失败: {}", error));
  if (rows > 0) return {};
  TRY(CheckNotTerminal(ctx, task));
  // Reached when the task reads as open by now. The call still fails, because its update changed
  // nothing.
  return Fail(kErrStateConflict);
}

}  // namespace loom::corvane::autoops
