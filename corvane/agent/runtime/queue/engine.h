#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "base/task/task_group.h"
#include "corvane/agent/runtime/queue/task_executor.h"

namespace loom::corvane::agent {

struct EngineConfig {
  // Without a positive `max_concurrent` all settings are the defaults; otherwise only the ones that
  // would keep the engine from dispatching.
  EngineConfig Normalized() const;

  int max_concurrent = 2;
  int max_concurrent_per_project = 2;
  Duration schedule_interval = 5s;
  Duration task_timeout = 30min;
  KestrixConfig kestrix;
};

// Dispatches the task queue: at every tick it claims pending tasks, the most urgent first, and runs
// each on a thread of its own. Several engines may share a database. Thread-safe.
class Engine {
 public:
  Engine(const EngineConfig& config, db::Database db, const TaskExecutor& executor,
         TaskJournal journal, Clock& clock);

  // Fails the tasks that an earlier process left running, then dispatches even if that failed.
  Result<void> Start();
  // Cancels the running tasks and waits until they have recorded their end. It is final.
  void Stop();

  // Ends the task's execution, if there is one. Whoever calls this has changed the task's status.
  void Interrupt(const std::string& task_id);

 private:
  struct ActiveTask {
    std::string project_id;
    Canceller canceller;
  };

  Result<void> RecoverInterruptedTasks() const;
  void Dispatch(const Context& ctx);
  int64_t FreeSlots() const;
  // Reads the pending task of `candidate`'s id whole and runs it; returns whether it now runs.
  bool TryStart(const Context& ctx, const model::TaskQueue& candidate);
  // The context of the task's execution, unless it is still active or its project is at its limit.
  std::optional<Context> Activate(const model::TaskQueue& task);
  void Deactivate(const std::string& task_id);
  bool Claim(model::TaskQueue& task) const;
  void Finish(const model::TaskQueue& task, const Result<Json>& output) const;
  db::Query<model::TaskQueue> WithStatus(const char* status) const;

  const EngineConfig config_;
  const db::Database db_;
  const TaskExecutor& executor_;
  const TaskJournal journal_;
  Clock& clock_;

  std::atomic<bool> running_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, ActiveTask> active_;
  TaskGroup executions_{"agent tasks"};
  TaskGroup dispatcher_{"agent task dispatcher"};
};

}  // namespace loom::corvane::agent
