/*
 * Deals a project's tasks onto a ring of slots by weight, picks the task whose turn it is, and
 * converts tasks from and to their database rows. A rebuild deals a new ring and carries over the
 * progress and counters of the previous schedule. Dealing, picking and the check for missing slots
 * share one test of whether a task may run, so a task that is paused or finished loses its turns
 * at once, without a new deal.
 */
#include "corvane/autoops/schedule.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/model/acceptance.h"

namespace loom::corvane::autoops {
namespace {

using model::TaskStatus;

// The slots of one task lie side by side. A weight below 1 counts as 1, and no task gets more than
// ring_size slots, but the ring grows when the sum is larger. For a ring of 10, the weights 3, 1
// and 12 give 3 + 1 + 10 = 14 slots, while 3 and 1 alone give 4 and leave 6 empty.
std::vector<std::string> DealSlots(const std::vector<ScheduleTask>& tasks, size_t ring_size) {
  std::vector<std::string> slots;
  for (const ScheduleTask& task : tasks) {
    if (!task.Schedulable()) continue;
    // The clamp has to come before the cast, which would turn a negative weight into a huge count.
    const auto weight = static_cast<size_t>(std::max<int64_t>(task.time_slice_weight, 1));
    slots.insert(slots.end(), std::min(weight, ring_size), task.task_id);
  }
  // Pads with empty strings, which mark empty slots. Taking the larger size means that no dealt
  // slot is cut off.
  slots.resize(std::max(slots.size(), ring_size));
  return slots;
}

// Needs schedule.tasks to be filled already, as an entry without a task there is erased. The round
// history and the project-wide counters stay.
void ForgetDepartedTasks(Schedule& schedule) {
  const auto departed = [&](const auto& entry) { return !schedule.FindTask(entry.first); };
  std::erase_if(schedule.progress, departed);
  std::erase_if(schedule.meta.task_stats, departed);
  std::erase_if(schedule.meta.task_run_counts, departed);
}

}  // namespace

bool ScheduleTask::Schedulable() const {
  return !finished && !IsOneOf(status, {TaskStatus::kEscalated, TaskStatus::kPaused,
                                        TaskStatus::kCancelled, TaskStatus::kFailed});
}

const ScheduleTask* Schedule::FindTask(std::string_view task_id) const {
  // A linear search; of two tasks with the same id the first is found.
  const auto found = std::ranges::find(tasks, task_id, &ScheduleTask::task_id);
  return found == tasks.end() ? nullptr : &*found;
}

ScheduleTask* Schedule::FindTask(std::string_view task_id) {
  // The cast is sound because this overload is called on a schedule that is not const.
  return const_cast<ScheduleTask*>(std::as_const(*this).FindTask(task_id));
}

bool Schedule::AllFinished() const {
  // all_of holds for an empty range, so without the first test a project that has no tasks would
  // count as finished.
  return !tasks.empty() && std::ranges::all_of(tasks, &ScheduleTask::finished);
}

ScheduleTask* PickTaskForRound(Schedule& schedule, int64_t counter) {
  std::unordered_map<std::string_view, ScheduleTask*> schedulable;
  for (ScheduleTask& task : schedule.tasks) {
    // A task without an id would match the empty slots and take their turns. The keys are views of
    // the ids in schedule.tasks, which must not change while the map is in use.
    if (task.Schedulable() && !task.task_id.empty()) schedulable[task.task_id] = &task;
  }
  std::vector<ScheduleTask*> turns;
  for (const std::string& task_id : schedule.slots) {
    if (const auto found = schedulable.find(task_id); found != schedulable.end()) {
      turns.push_back(found->second);
    }
  }
  // The counter wraps over the usable slots, not over the whole ring. With A, A, A, B and six
  // empty slots there are 4 turns, so counter 5 gives 5 % 4 = 1, which is A.
  return turns.empty() ? nullptr : turns[static_cast<size_t>(counter) % turns.size()];
}

void MarkTaskFinished(Schedule& schedule, std::string_view task_id, Time now) {
  ScheduleTask* task = schedule.FindTask(task_id);
  if (!task) return;
  task->finished = true;
  task->finished_at = now;
  task->acceptance_status = model::AcceptanceStatus::kPass;
  TaskStat& stat = schedule.meta.task_stats[task->task_id];
  // The totals are copied from the task, not added up, so they do not double when a task is marked
  // again.
  stat.total_rounds = task->total_rounds;
  stat.total_elapsed_sec = task->total_elapsed_sec;
  ++stat.success_count;
}

Schedule RebuildSchedule(std::vector<ScheduleTask> tasks, const Schedule* previous) {
  Schedule schedule;
  const bool has_ring = previous && !previous->slots.empty();
  // Starts from the size of the previous ring, so one that has grown to 14 slots does not shrink
  // below that. The deal must come before the next line, which moves the tasks away.
  schedule.slots = DealSlots(tasks, has_ring ? previous->slots.size() : kDefaultSlotCount);
  schedule.tasks = std::move(tasks);
  if (previous) {
    schedule.progress = previous->progress;
    schedule.meta = previous->meta;
    schedule.version = previous->version + 1;
    // Comes after both the tasks and the previous notes are in place, since it compares the two.
    ForgetDepartedTasks(schedule);
  }
  if (const auto missing = MissingTaskSlots(schedule); !missing.empty()) {
    log::Warn("auto-ops 调度重建：存在未完成任务未分配到时间片（容量计算遗漏）",
              {{"missing_task_ids", missing}, {"n_slots", schedule.slots.size()}});
  }
  return schedule;
}

std::vector<std::string> MissingTaskSlots(const Schedule& schedule) {
  std::vector<std::string> missing;
  for (const ScheduleTask& task : schedule.tasks) {
    // An empty id would be found in any empty slot, so it is ruled out first, and such a task is
    // reported if it is schedulable.
    const bool slotted = !task.task_id.empty() && IsOneOf(task.task_id, schedule.slots);
    if (task.Schedulable() && !slotted) missing.push_back(task.task_id);
  }
  return missing;
}

ScheduleTask TaskFromRow(model::AutoOpsTask row) {
  return {.task_id = std::move(row.task_id),
          .name = std::move(row.name),
          .description = std::move(row.desc),
          .done_when = std::move(row.done_when),
          .priority = std::move(row.priority),
          .time_slice_weight = row.time_slice_weight,
          .engine_type = std::move(row.engine_type),
          .time_limit_sec = row.time_limit,
          .prompt_override = std::move(row.prompt_override),
          .role_id = std::move(row.role_id),
          .kb_ids = json::DecodeOr<std::vector<std::string>>(row.kb_ids),
          .model = std::move(row.model),
          .task_kind = std::move(row.task_kind),
          .ref_task_id = std::move(row.ref_task_id),
          .use_test_playbook = row.use_test_playbook,
          .finished = row.finished,
          .total_rounds = row.round_count,
          .total_elapsed_sec = row.total_elapsed,
          .suspended_at = row.suspended_at,
          .redo_count = row.redo_count,
          .reject_count = row.reject_count,
          .fail_count = row.fail_count,
          .status = std::move(row.status)};
}

// The status follows from `finished` alone, so a paused task would be written as pending. That
// suits a new row, not the update of one whose status has moved on.
model::AutoOpsTask TaskToRow(std::string_view project_id, const ScheduleTask& task) {
  return {.project_id = std::string(project_id),
          .task_id = task.task_id,
          .name = task.name,
          .desc = task.description,
          .done_when = task.done_when,
          .priority = task.priority,
          .time_slice_weight = task.time_slice_weight,
          .engine_type = task.engine_type,
          .time_limit = task.time_limit_sec,
          .prompt_override = task.prompt_override,
          .role_id = task.role_id,
          .kb_ids = json::Encode(task.kb_ids),
          .model = task.model,
          .task_kind = task.task_kind,
          .ref_task_id = task.ref_task_id,
          .use_test_playbook = task.use_test_playbook,
          .status = task.finished ? TaskStatus::kFinished : TaskStatus::kPending,
          .finished = task.finished,
          .finished_at = task.finished_at,
          .total_elapsed = task.total_elapsed_sec,
          .round_count = task.total_rounds,
          .fail_count = task.fail_count,
          .redo_count = task.redo_count,
          .reject_count = task.reject_count};
}

}  // namespace loom::corvane::autoops
