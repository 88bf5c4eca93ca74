#pragma once

#include <string>

#include "corvane/agent/runtime/decompose/decomposer.h"
#include "corvane/agent/runtime/queue/engine.h"
#include "corvane/config/row_room.h"

namespace loom::corvane::agent {

// Empty members match everything.
struct TaskFilter {
  std::string status;
  std::string task_type;
  std::string parent_task_id;
};

struct GoalToEnqueue {
  std::string goal;
  std::string project_context;
  std::string parent_task_id;
};
JSON_FIELDS(GoalToEnqueue, goal, project_context, parent_task_id);

// What people do to single tasks of the queue. Each change of status is conditional, so of racing
// callers and the dispatcher exactly one wins. Changes go by the task's id alone: the caller first
// makes sure of its project with GetTask or FindTaskID. What a new task, a change or an injection
// keeps is weighed against the project's room in `rows` (RowRoom::Keep), and one past it is
// refused. Thread-safe.
class TaskOperations {
 public:
  TaskOperations(db::Database db, const config::RowRoom& rows, Engine& engine, TaskJournal journal,
                 Decomposer decomposer)
      : db_(std::move(db)),
        rows_(rows),
        engine_(engine),
        journal_(std::move(journal)),
        decomposer_(decomposer) {}

  // Keeps a status that is given, which is the only way into "waiting_approval".
  Result<void> CreateTask(const Context& ctx, model::TaskQueue& task) const;
  // Gives the whole plan, also when only some of its sub-tasks could be queued.
  Result<DecomposeResult> DecomposeAndEnqueue(const Context& ctx, const std::string& project_id,
                                              const GoalToEnqueue& goal) const;

  // kErrNotFound for a task of another project too.
  Result<model::TaskQueue> GetTask(const Context& ctx, std::string_view project_id,
                                   std::string_view task_id) const;
  // The same for the id alone, without reading the task's texts.
  Result<std::string> FindTaskID(const Context& ctx, std::string_view project_id,
                                 std::string_view task_id) const;
  // The task_ids of a page of tasks, the most urgent first, and the newest among equals: a task
  // may carry long texts, so a list reads them by their ids from TasksOf, a batch at a time.
  Result<db::Paged<std::string>> ListTaskIDs(const Context& ctx, std::string_view project_id,
                                             const TaskFilter& filter, const Paging& paging) const;

  // The tasks of `project_id`, as GetTask reads them.
  db::Query<model::TaskQueue> TasksOf(const Context& ctx, std::string_view project_id) const;

  Result<void> PauseTask(const Context& ctx, const std::string& task_id) const;
  Result<void> ResumeTask(const Context& ctx, const std::string& task_id) const;
  // Drops the fields that may not be changed. The task is of `project_id`.
  Result<void> ModifyTask(const Context& ctx, std::string_view project_id,
                          const std::string& task_id, JsonMap fields) const;
  // The task's next execution sees the information; a running one does not.
  Result<void> InjectInfo(const Context& ctx, std::string_view project_id,
                          const std::string& task_id, std::string info) const;
  Result<void> ApproveTask(const Context& ctx, const std::string& task_id,
                           std::string_view approver) const;
  Result<void> RejectTask(const Context& ctx, const std::string& task_id, std::string_view approver,
                          std::string_view reason) const;

 private:
  // Returns whether the task had one of the statuses `from`, and so was changed.
  Result<bool> Move(const Context& ctx, std::string_view task_id,
                    const std::vector<std::string>& from, const db::Assignments& changes) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  Engine& engine_;
  const TaskJournal journal_;
  const Decomposer decomposer_;
};

}  // namespace loom::corvane::agent
