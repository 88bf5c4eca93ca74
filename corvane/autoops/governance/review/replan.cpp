/*
 * Builds the next schedule from a review document and the current schedule, changing neither. The
 * document decides which tasks exist and how they are defined, while counters, completion and
 * progress notes come from the current schedule by task id. Replan checks the ids first, then
 * merges the tasks, deals the slots and applies the settings; an error on the way yields no
 * schedule.
 */
#include "corvane/autoops/governance/review/replan.h"

#include <algorithm>
#include <set>

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::autoops {
namespace {

using model::EngineType;
using model::TaskPriority;

constexpr int64_t kMaxWeight = 10;

// Ids must be present and unique, since history, progress notes and slots are all matched by them.
Result<void> CheckIDs(const std::vector<ScheduleTask>& tasks) {
  std::set<std::string_view> seen;
  for (const ScheduleTask& task : tasks) {
    if (task.task_id.empty()) return Error("review XML: 任务 id 为空");
    if (!seen.insert(task.task_id).second) {
      return Errorf("review XML: 任务 id 重复: {}", task.task_id);
    }
  }
  return {};
}

// Copies the defining fields only, so a finished flag or counter in the proposal is ignored. Unfit
// values are replaced, not refused: a weight of 0 becomes 1, 15 becomes 10, and a time limit of 0
// or less becomes kMaxRoundSeconds.
ScheduleTask Definition(const ScheduleTask& proposed) {
  ScheduleTask task{
      .task_id = proposed.task_id,
      .name = proposed.name,
      .description = proposed.description,
      .done_when = proposed.done_when,
      .priority = proposed.priority,
      .time_slice_weight = std::clamp<int64_t>(proposed.time_slice_weight, 1, kMaxWeight),
      .engine_type = proposed.engine_type,
      .time_limit_sec = proposed.time_limit_sec > 0 ? proposed.time_limit_sec : kMaxRoundSeconds,
      .role_id = proposed.role_id,
  };
  if (!IsOneOf(task.priority,
               {TaskPriority::kP0, TaskPriority::kP1, TaskPriority::kP2, TaskPriority::kP3})) {
    log::Warn("review XML: 非法 priority，回退 P2",
              {{"task", task.task_id}, {"priority", task.priority}});
    task.priority = TaskPriority::kP2;
  }
  if (!IsOneOf(task.engine_type, {EngineType::kLoop, EngineType::kAgent})) {
    log::Warn("review XML: 非法 engine_type，回退 loop",
              {{"task", task.task_id}, {"engine", task.engine_type}});
    task.engine_type = EngineType::kLoop;
  }
  return task;
}

void CarryOver(ScheduleTask& task, const ScheduleTask& old) {
  task.total_rounds = old.total_rounds;
  task.total_elapsed_sec = old.total_elapsed_sec;
  task.fail_count = old.fail_count;
  task.redo_count = old.redo_count;
  task.reject_count = old.reject_count;
  // A finished task stays finished when the review lists it again, and the settings below are not
  // copied to it.
  if (old.finished) {
    task.finished = true;
    task.finished_at = old.finished_at;
    return;
  }
  task.kb_ids = old.kb_ids;
  task.model = old.model;
  task.task_kind = old.task_kind;
  task.ref_task_id = old.ref_task_id;
  task.prompt_override = old.prompt_override;
  if (task.role_id.empty()) task.role_id = old.role_id;
}

void WarnOfDroppedTasks(const Schedule& current, const Schedule& next) {
  for (const ScheduleTask& old : current.tasks) {
    if (old.finished || next.FindTask(old.task_id) != nullptr) continue;
    log::Warn("review XML: 旧有未完成任务在新任务集中缺失（疑似静默丢任务），请确认是否有意删除",
              {{"task_id", old.task_id}});
  }
}

Result<std::vector<std::string>> DealSlots(const ReviewDocument& document, size_t current_count,
                                           const std::vector<ScheduleTask>& tasks) {
  // The count never falls below the current one: with 3 slots now, 5 entries in the document give
  // 5 slots and 2 entries still give 3.
  std::vector<std::string> slots(
      std::max(current_count > 0 ? current_count : kDefaultSlotCount, document.slots.size()));
  for (const auto& [index, task_id] : document.slots) {
    if (index >= 0 && index < std::ssize(slots)) slots[static_cast<size_t>(index)] = task_id;
  }
  for (const ScheduleTask& task : tasks) {
    if (task.finished || IsOneOf(task.task_id, slots)) continue;
    // An unfinished task must hold a slot, so one that the document left out takes the first
    // vacant one: with slots a, empty, c, task b gets the second.
    const auto vacant = std::ranges::find_if(slots, &std::string::empty);
    if (vacant == slots.end()) {
      return Errorf("review XML: 任务 {} 未被任何 slot 引用且无空槽可追加", task.task_id);
    }
    *vacant = task.task_id;
  }
  return slots;
}

void ApplyMeta(const ReviewDocument& document, ScheduleMeta& meta) {
  if (document.review_every_rounds > 0) meta.review_every_rounds = document.review_every_rounds;
  // A review can end free mode but not start it: a document that declares true changes nothing.
  if (document.free_mode == false && meta.free_mode) {
    log::Info("review XML 声明 free_mode=false，记录退出 free 意图");
    meta.free_mode = false;
  }
}

}  // namespace

Result<Schedule> Replan(const ReviewDocument& document, const Schedule& current) {
  TRY(CheckIDs(document.tasks));
  Schedule next{.meta = current.meta, .version = current.version + 1};
  for (const ScheduleTask& proposed : document.tasks) {
    ScheduleTask& task = next.tasks.emplace_back(Definition(proposed));
    if (const ScheduleTask* old = current.FindTask(task.task_id)) CarryOver(task, *old);
    if (const auto notes = current.progress.find(task.task_id); notes != current.progress.end()) {
      next.progress.insert(*notes);
    }
  }
  WarnOfDroppedTasks(current, next);
  // Must follow the merge, because CarryOver is what marks tasks as finished, and finished tasks
  // are not dealt a slot.
  next.slots = TRY(DealSlots(document, current.slots.size(), next.tasks));
  ApplyMeta(document, next.meta);
  return next;
}

}  // namespace loom::corvane::autoops
