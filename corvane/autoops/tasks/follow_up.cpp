/*
 * Fills a task from the given texts and leaves the id and the other defaults to the shared
 * InsertTask, which writes them back into the task, so the one returned matches its row.
 */
#include "corvane/autoops/tasks/follow_up.h"

#include "base/core/utf8.h"
#include "corvane/autoops/tasks/project_manager.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/engine_type.h"

namespace loom::corvane::autoops {

Result<ScheduleTask> CreateFollowUpTask(const Context& ctx, const db::Database& tx,
                                        std::string_view project_id, const FollowUp& work) {
  constexpr size_t kMaxNameChars = 255;
  // The limit counts characters rather than bytes.
  ScheduleTask task{.name = CutChars(work.name, kMaxNameChars),
                    .description = work.description,
                    .done_when = work.done_when,
                    .priority = model::TaskPriority::kP2,
                    .engine_type = model::EngineType::kAgent};
  TRY(InsertTask(ctx, tx, project_id, task), "创建 auto-ops 任务失败");
  return task;
}

}  // namespace loom::corvane::autoops
