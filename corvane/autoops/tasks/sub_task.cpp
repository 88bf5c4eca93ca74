/*
 * Converts one planned sub-task into a schedule task and, separately, picks a worker for it.
 * ScheduleTaskFromSubTask leaves `role_id` unset; AssignSubTask returns the agent's id for the
 * caller to use.
 */
#include "corvane/autoops/tasks/sub_task.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kDerivedNameChars = 60;

// Keeps both texts when they differ, with the goal on a line of its own. Otherwise the first one
// that is not blank serves, down to the title.
std::string Description(const agent::SubTaskDef& sub_task) {
  const std::string description = Trim(sub_task.description);
  const std::string goal = Trim(sub_task.goal);
  if (!description.empty() && !goal.empty() && goal != description) {
    return description + "\n执行目标：" + goal;
  }
  return FirstNonEmpty({description, goal, Trim(sub_task.title)});
}

// Ranks 1 to 3 give kP0, 4 to 6 kP1, 7 and 8 kP2, and 9 upwards kP3. Zero and negative ranks also
// end at kP1.
const char* Priority(int64_t rank) {
  if (rank >= 9) return model::TaskPriority::kP3;
  if (rank >= 7) return model::TaskPriority::kP2;
  if (rank >= 1 && rank <= 3) return model::TaskPriority::kP0;
  return model::TaskPriority::kP1;
}

}  // namespace

ScheduleTask ScheduleTaskFromSubTask(const agent::SubTaskDef& sub_task) {
  const std::string title = Trim(sub_task.title);
  const std::string description = Description(sub_task);
  const bool desk_work = IsOneOf(sub_task.task_type, {"market", "review", "finance", "research"});
  return {.name = FirstNonEmpty({title, CutChars(description, kDerivedNameChars), "AI 拆解任务"}),
          .description = description,
          .done_when = fmt::format("完成「{}」：任务描述中的可交付物全部产出且可验证",
                                   FirstNonEmpty({title, "本任务"})),
          .priority = Priority(sub_task.priority),
          .engine_type = desk_work ? model::EngineType::kAgent : model::EngineType::kLoop};
}

std::string AssignSubTask(const agent::SubTaskDef& sub_task, const agent::RoleLibrary& roles,
                          const Roster& workers, LoadMap& load) {
  const std::string wanted = ToLower(Trim(sub_task.agent_role));
  if (wanted.empty()) return "";
  const auto named = std::ranges::find_if(workers, [&](const model::Agent& worker) {
    return !worker.role.empty() && IsOneOf(wanted, {ToLower(worker.role), ToLower(worker.name),
                                                    ToLower(PostName(roles, worker.role))});
  });
  if (named == workers.end()) return "";
  // The match only settles the post, so even a sub-task that names a worker may go to a less busy
  // colleague. Raising the load spreads a plan: with two idle workers, the second sub-task goes to
  // the other one.
  const auto picked = PickLeastLoadedAgent(WorkersOfPost(workers, named->role), load);
  if (picked) ++load[*picked];
  return picked.value_or("");
}

}  // namespace loom::corvane::autoops
