#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "base/core/clock.h"
#include "base/core/context.h"

namespace loom {

// Owns background threads. A task that throws is logged and harms nothing else. Thread-safe.
//
// Destruction cancels the tasks and joins them, so declare the group as the last member of the
// object that they use.
class TaskGroup {
 public:
  using Task = std::move_only_function<void(const Context&)>;

  enum class FirstRun { kAfterInterval, kAtOnce };

  // `name` identifies the group in logs. Its tasks also end with `parent` and see its values.
  explicit TaskGroup(std::string name, const Context& parent = Context::Background());
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  // Runs `task` on a thread of its own. Returns false, without running it, once the group has been
  // cancelled or when the system has no thread to give.
  bool Spawn(Task task);
  // The same for work that outlives a request: it sees `origin`'s values but ends with the group.
  bool Spawn(const Context& origin, Task task);

  // Runs `task` at each interval, never overlapping itself. A run that throws does not end the
  // loop.
  bool Every(Clock& clock, Duration interval, Task task,
             FirstRun first_run = FirstRun::kAfterInterval);

  // Ends the tasks' context without waiting for them.
  void Cancel() { canceller_.Cancel(); }
  // Waits until no task runs or `ctx` ends; returns whether none runs.
  bool Wait(const Context& ctx = Context::Background());
  // Cancels, then waits for at most `limit` of real time; returns whether all tasks have ended.
  bool Stop(Duration limit = 10s);

  const Context& context() const { return canceller_.context(); }
  size_t running() const;

 private:
  using Threads = std::list<std::jthread>;

  void RunGuarded(Task& task, const Context& ctx) const;
  void Retire(Threads::iterator thread);

  const std::string name_;
  const Canceller canceller_;
  mutable std::mutex mutex_;
  std::condition_variable_any idle_;
  Threads running_;
  Threads finished_;  // joined by the next Spawn or by the destructor
};

}  // namespace loom
