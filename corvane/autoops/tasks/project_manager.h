#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/org/roles/role_library.h"
#include "corvane/agent/runtime/decompose/decomposer.h"
#include "corvane/autoops/schedule.h"
#include "corvane/autoops/tasks/task_editor.h"
#include "corvane/config/row_room.h"

namespace loom::corvane::autoops {

// ProjectManager::CreateTask on a handle that may be a transaction of the caller.
Result<void> InsertTask(const Context& ctx, const db::Database& db, std::string_view project_id,
                        ScheduleTask& task, std::string* listed_kb_ids = nullptr);

// Adds tasks to a project from outside its rounds. They get their slots when the next round loads
// the schedule. Thread-safe.
class ProjectManager {
 public:
  ProjectManager(db::Database db, const config::RowRoom& rows, const agent::RoleLibrary& roles,
                 agent::Decomposer decomposer)
      : db_(std::move(db)), rows_(rows), roles_(roles), decomposer_(decomposer) {}

  // Stores a pending task. Its generated id and its defaults are written into `task`. A task whose
  // texts would take the project past its room (config::RowRoom) is refused. Where the caller has
  // the task's knowledge bases as the text of their list, as Encode gives it, `listed_kb_ids` is
  // that text, kept in place of `task.kb_ids` and moved into the row and back rather than copied.
  Result<void> CreateTask(const Context& ctx, std::string_view project_id, ScheduleTask& task,
                          std::string* listed_kb_ids = nullptr) const;

  // EditTask, where what the edit and its audit trail keep fits the project's room.
  Result<EditOutcome> EditTask(const ProjectRows& rows, std::string_view task_id,
                               const TaskEdit& edit) const;

  // Has a model break a goal into tasks, and stores all those whose name is new, or none. The goal
  // is `raw_request` or, if that is blank, the project's own.
  Result<std::vector<ScheduleTask>> AIAnalyzeTask(const Context& ctx, std::string_view project_id,
                                                  std::string_view raw_request) const;

 private:
  db::Database db_;
  const config::RowRoom& rows_;
  const agent::RoleLibrary& roles_;
  agent::Decomposer decomposer_;
};

// For these two the caller has checked that the task belongs to its project.
Result<void> UpdateTask(const Context& ctx, const db::Database& db, std::string_view task_id,
                        const db::Assignments& changes);
// Soft, and noted in the change log.
Result<void> DeleteTask(const Context& ctx, const db::Database& db, std::string_view task_id,
                        std::string_view operator_name, std::string_view reason);

}  // namespace loom::corvane::autoops
