/*
 * Brings the stored task rows in line with a changed schedule. Added tasks are inserted first;
 * then the dropped ones are worked out against the list read at the start, and a guard decides
 * whether that whole batch may be soft-deleted. A refusal and completed deletions each leave a
 * change log entry, and a failure to write that entry is logged without failing the sync. A failed
 * read, insert or delete of a task ends the sync with its error.
 */
#include "corvane/autoops/rounds/store/task_set_sync.h"

#include "base/core/scope_exit.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/autoops/rounds/store/schedule_loader.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::autoops {
namespace {

// Caps the list in the change log entry, not the removals. With 130 removed tasks the entry lists
// 100, gives a removed_count of 130 and a truncated_count of 30.
constexpr size_t kMaxListedRemovals = 100;
// Smaller sets are exempt from the halving rule: going from 3 tasks to 1 passes, going from 4 to 1
// does not.
constexpr size_t kSmallestGuardedSet = 4;

struct TaskRef {
  std::string task_id;
  std::string name;
};
JSON_FIELDS(TaskRef, task_id, name);

Result<void> NoteChange(const ProjectRows& rows, std::string action, std::string operator_name,
                        std::string reason, const Json& detail) {
  return rows.Create(model::ChangeLog{.entity_type = "schedule",
                                      .entity_id = rows.project_id,
                                      .action = std::move(action),
                                      .detail = detail.Encode(),
                                      .reason = std::move(reason),
                                      .operator_ = std::move(operator_name)});
}

// Task ids are unique over all projects, deleted rows included.
Result<void> InsertTask(const ProjectRows& rows, ScheduleTask& task, Schedule& schedule) {
  model::AutoOpsTask row = TaskToRow(rows.project_id, task);
  if (TRY(rows.db.CreateIfAbsent(rows.ctx, row))) return {};
  // The id is taken, so the task gets a fresh one. The slots that name the old id must follow, or
  // the ring would point at a task that the schedule does not hold. There is no third attempt.
  const std::string taken = std::exchange(task.task_id, crypto::ShortId("task-"));
  std::ranges::replace(schedule.slots, taken, task.task_id);
  return rows.Create(TaskToRow(rows.project_id, task));
}

// Compares the sizes of the sets, so tasks that were added make up for dropped ones. Doubling
// avoids the rounding of a division: from 5 stored tasks, 3 remaining pass (6 is not below 5) and
// 2 do not (4 is).
std::optional<std::string_view> RemovalObjection(size_t stored, size_t remaining) {
  if (stored > 0 && remaining == 0) {
    return "new schedule is empty while existing task set is non-empty";
  }
  if (stored >= kSmallestGuardedSet && 2 * remaining < stored) {
    return "new schedule shrank below half of existing task set";
  }
  return std::nullopt;
}

void LogRemovalBlocked(const ProjectRows& rows, size_t stored, size_t remaining,
                       const std::vector<TaskRef>& dropped, std::string_view reason) {
  std::vector<std::string> ids;
  for (const TaskRef& task : dropped) ids.push_back(task.task_id);
  std::ranges::sort(ids);
  log::Warn("task removal guard tripped: bulk soft-delete refused, tasks kept",
            {{"project_id", rows.project_id},
             {"old_task_count", stored},
             {"new_task_count", remaining},
             {"blocked_deletion_count", ids.size()},
             {"blocked_task_ids", ids},
             {"reason", reason}});
  log::WarnIfFailed(
      NoteChange(rows, "guard_reject", "autoops.task_removal_guard",
                 fmt::format("task removal guard tripped, bulk soft-delete refused: {}", reason),
                 {{"blocked_deletion_cnt", ids.size()},
                  {"blocked_task_ids", ids},
                  {"guard_reason", reason},
                  {"new_task_count", remaining},
                  {"old_task_count", stored}}),
      "task removal guard: write change log failed", {{"project_id", rows.project_id}});
}

void LogRemoved(const ProjectRows& rows, std::vector<TaskRef> removed) {
  const size_t count = removed.size();
  if (count == 0) return;
  removed.resize(std::min(count, kMaxListedRemovals));
  log::WarnIfFailed(
      NoteChange(rows, "review_remove", "autoops.review",
                 fmt::format("review 重排移除 {} 个未出现在新任务集中的任务（已软删）", count),
                 {{"removed_count", count},
                  {"removed_tasks", removed},
                  {"source", "review_reorder"},
                  {"truncated_count", count - removed.size()}}),
      "review 移除任务：写 change_logs 留痕失败", {{"project_id", rows.project_id}});
}

Result<void> Remove(const ProjectRows& rows, const std::vector<TaskRef>& dropped) {
  std::vector<TaskRef> removed;
  // Runs on the early return below too, so deletions made before a failure are still recorded: if
  // the third of five fails, the entry lists two. It must be declared after `removed`, which it
  // reads while the scope is being left.
  const ScopeExit note_removals([&] { LogRemoved(rows, removed); });
  for (const TaskRef& task : dropped) {
    const log::Fields fields = {{"project_id", rows.project_id}, {"task_id", task.task_id}};
    const auto deleted = rows.Task(task.task_id).Delete();
    log::WarnIfFailed(deleted, "soft-delete review-removed task failed", fields);
    TRY(deleted);
    removed.push_back(task);
    log::Info("review-removed task soft-deleted", fields);
  }
  return {};
}

}  // namespace

Result<void> SyncTaskSetDiff(const ProjectRows& rows, const Schedule& before, Schedule& after) {
  // Read before the inserts, so that the tasks added below do not raise the stored count that the
  // guard compares with.
  const auto stored = TRY(ScheduledTasks(rows).Select("task_id, name").Scan<TaskRef>());

  for (ScheduleTask& task : after.tasks) {
    if (before.FindTask(task.task_id)) continue;
    // A row that is already stored, though `before` does not hold it, is left as it is.
    if (std::ranges::count(stored, task.task_id, &TaskRef::task_id) > 0) continue;
    const auto inserted = InsertTask(rows, task, after);
    // Built after the insert, which may have replaced the id.
    const log::Fields fields = {{"project_id", rows.project_id}, {"task_id", task.task_id}};
    log::WarnIfFailed(inserted, "insert review-added task failed", fields);
    TRY(inserted);
    log::Info("review-added task persisted", fields);
  }

  std::vector<TaskRef> dropped;
  for (const TaskRef& task : stored) {
    // A stored task that `before` did not hold is no removal, since nobody took it out of the
    // schedule.
    if (before.FindTask(task.task_id) && !after.FindTask(task.task_id)) dropped.push_back(task);
  }
  if (dropped.empty()) return {};
  if (const auto objection = RemovalObjection(stored.size(), after.tasks.size())) {
    LogRemovalBlocked(rows, stored.size(), after.tasks.size(), dropped, *objection);
    // A refusal is a success for the caller: the dropped rows stay, and so do the tasks inserted
    // above.
    return {};
  }
  return Remove(rows, dropped);
}

}  // namespace loom::corvane::autoops
