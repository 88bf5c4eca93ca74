/*
 * Stores a plan's sub-tasks as tasks in a way that can be resumed. The ids that landed earlier are
 * first turned into an index by name; each sub-task then gets its final name, and either takes the
 * indexed id or is inserted. One failed insert does not stop the rest.
 */
#include "corvane/onboard/initial_tasks.h"

#include <map>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/autoops/tasks/project_manager.h"
#include "corvane/autoops/tasks/sub_task.h"
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::onboard {
namespace {

std::map<std::string, std::string> TaskIDsByName(const Context& ctx, const db::Database& db,
                                                 const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  const auto tasks = db.From<model::AutoOpsTask>(ctx).Where("task_id IN ?", ids).Order("id").Find();
  if (!log::WarnIfFailed(tasks, "onboard: 既有任务回读失败，按无历史处理（可能重复建项）"))
    return {};
  std::map<std::string, std::string> index;
  // The rows come in id order and try_emplace keeps the first, so of two tasks named "A" with ids
  // 1 and 2, the one with id 1 is indexed.
  for (const auto& task : *tasks) index.try_emplace(task.name, task.task_id);
  return index;
}

autoops::ScheduleTask InitialTask(const agent::SubTaskDef& sub_task) {
  constexpr size_t kMaxNameChars = 255;
  autoops::ScheduleTask task = autoops::ScheduleTaskFromSubTask(sub_task);
  // Trimming and cutting must happen before the name is looked up, because stored tasks carry the
  // shortened form. A title of 300 characters is matched by its first 255, and a blank one by the
  // placeholder.
  task.name = CutChars(FirstNonEmpty({Trim(sub_task.title), "未命名任务"}), kMaxNameChars);
  return task;
}

}  // namespace

PersistedTasks PersistInitialTasks(const Context& ctx, const db::Database& db,
                                   std::string_view project_id,
                                   const std::vector<agent::SubTaskDef>& sub_tasks,
                                   const std::vector<std::string>& landed_ids) {
  const auto landed = TaskIDsByName(ctx, db, landed_ids);
  PersistedTasks persisted;
  for (const agent::SubTaskDef& sub_task : sub_tasks) {
    autoops::ScheduleTask task = InitialTask(sub_task);
    if (const auto earlier = landed.find(task.name); earlier != landed.end()) {
      persisted.ids.push_back(earlier->second);
      continue;
    }
    const auto inserted = autoops::InsertTask(ctx, db, project_id, task);
    if (log::WarnIfFailed(inserted, "onboard: 初始任务落库失败（跳过该条）",
                          {{"project_id", project_id}, {"name", task.name}})) {
      persisted.ids.push_back(task.task_id);
    } else if (persisted.outcome) {
      persisted.outcome = inserted;
    }
  }
  return persisted;
}

}  // namespace loom::corvane::onboard
