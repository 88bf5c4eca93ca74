/*
 * Each task gets a thread whose entry sits in one list while it runs and moves to a second when it
 * ends, since a thread cannot join itself. Later spawns and the destructor empty the second list,
 * which joins the threads. One mutex guards both lists, and waiting means waiting for the first to
 * be empty.
 */
#include "base/task/task_group.h"

#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "base/task/ticker.h"

namespace loom {

TaskGroup::TaskGroup(std::string name, const Context& parent)
    : name_(std::move(name)), canceller_(parent) {}

TaskGroup::~TaskGroup() {
  Cancel();
  Wait();
  // An empty running list shows only that the tasks have retired; this joins their threads while
  // the mutex they unlock last still exists.
  finished_.clear();
}

bool TaskGroup::Spawn(Task task) { return Spawn(context(), std::move(task)); }

bool TaskGroup::Spawn(const Context& origin, Task task) {
  // Declared before the lock, so it is destroyed after it and the joins happen with the mutex
  // released.
  Threads to_join;
  const std::lock_guard lock(mutex_);
  if (context().Done()) return false;
  to_join.swap(finished_);

  // The mutex stays held until the thread is assigned to its entry, so even a task that ends at
  // once cannot retire before that.
  const auto thread = running_.emplace(running_.end());
  const Result<void> started = GuardCrash([&]() -> Result<void> {
    *thread = std::jthread(
        [this, thread, ctx = origin.EndingWith(context()), task = std::move(task)]() mutable {
          RunGuarded(task, ctx);
          task = nullptr;  // what it captured is released before anybody learns that it has ended
          Retire(thread);
        });
    return {};
  });
  // An entry without a thread would never retire, and Wait would never see the list empty.
  if (!started) running_.erase(thread);
  return log::ErrorIfFailed(started, "background task not started", {{"group", name_}});
}

bool TaskGroup::Every(Clock& clock, Duration interval, Task task, FirstRun first_run) {
  // The first interval counts from this call. The ticker refers to the clock, which must outlive
  // the loop.
  return Spawn([this, ticker = Ticker(clock, interval), task = std::move(task),
                first_run](const Context& ctx) mutable {
    if (first_run == FirstRun::kAtOnce) RunGuarded(task, ctx);
    while (ticker.Wait(ctx)) RunGuarded(task, ctx);
  });
}

bool TaskGroup::Wait(const Context& ctx) {
  std::unique_lock lock(mutex_);
  // A task that waits for its own group keeps its own entry in the list, so only `ctx` can end
  // that wait.
  return idle_.wait(lock, ctx.StopToken(), [this] { return running_.empty(); });
}

bool TaskGroup::Stop(Duration limit) {
  Cancel();
  return Wait(Context::Background().WithTimeout(limit));
}

size_t TaskGroup::running() const {
  const std::lock_guard lock(mutex_);
  return running_.size();
}

void TaskGroup::RunGuarded(Task& task, const Context& ctx) const {
  const Result<void> outcome = GuardCrash([&]() -> Result<void> {
    task(ctx);
    return {};
  });
  log::ErrorIfFailed(outcome, "background task crashed", {{"group", name_}});
}

void TaskGroup::Retire(Threads::iterator thread) {
  const std::lock_guard lock(mutex_);
  // Splicing moves the node itself, so the iterator stays valid and nothing is allocated.
  finished_.splice(finished_.end(), running_, thread);
  idle_.notify_all();
}

}  // namespace loom
