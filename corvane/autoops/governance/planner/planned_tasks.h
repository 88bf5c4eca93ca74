#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/db/database.h"
#include "corvane/autoops/governance/planner/task_workspace.h"
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::autoops {

struct TaskRef {
  std::string project_id;
  std::string task_id;
};

// The tasks as planning sees them: their rows and their workspaces. Thread-safe.
class PlannedTasks {
 public:
  PlannedTasks(db::Database db, tools::WorkDirs dirs)
      : db_(std::move(db)), dirs_(std::move(dirs)) {}

  Result<model::AutoOpsTask> Load(const Context& ctx, const TaskRef& task) const;
  // A task that cannot be loaded reads as one without any content.
  model::AutoOpsTask LoadOrEmpty(const Context& ctx, const TaskRef& task) const;

  // On first use this fixes the task's software name, by `preferred_name` where there is one.
  TaskWorkspace WorkspaceFor(const Context& ctx, const TaskRef& task,
                             std::string_view preferred_name = {}) const;
  // Never fixes a name: a task without one has the project's directory.
  TaskWorkspace ExistingWorkspace(const TaskRef& task) const;

  // Fails, with the code for the API, unless the task exists.
  Result<void> CheckExists(const Context& ctx, const TaskRef& task) const;
  // Fails, with the code for the API, unless the task exists and has not ended.
  Result<void> CheckNotTerminal(const Context& ctx, const TaskRef& task) const;
  // Puts the task back into the queue, to be run with `prompt`, which moves on into the statement.
  // Refuses as CheckNotTerminal does.
  Result<void> Requeue(const Context& ctx, const TaskRef& task, std::string prompt,
                       bool use_test_playbook) const;

 private:
  db::Query<model::AutoOpsTask> Row(const Context& ctx, const TaskRef& task) const;

  const db::Database db_;
  const tools::WorkDirs dirs_;
};

}  // namespace loom::corvane::autoops
