/*
 * Gives each running project a background task: Run spawns Serve, which stays in TakeRounds until
 * the loop's context ends or a round throws. The map holds the loops that can still be steered,
 * under mutex_. A stopped loop leaves it at once, though its task may still be in a round. The
 * turns are keyed by project, not by loop, so a successor waits for that round to end.
 */
#include "corvane/autoops/rounds/project_loops.h"

#include "base/log/log.h"
#include "base/task/crash_guard.h"
#include "base/task/wakeup.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::autoops {
namespace {

Error LoopNotFound(std::string_view project_id) {
  return AppErrorf(kErrNotFound, "project {} loop not found", project_id);
}

}  // namespace

// Shared by the map and the task, so it stays alive after its entry is erased, until the task
// returns.
struct ProjectLoops::Loop {
  Loop(std::string_view project, const Context& parent) : project_id(project), lifetime(parent) {}

  const std::string project_id;
  const Canceller lifetime;
  std::atomic<bool> paused = false;
  Wakeup resumed;
  std::atomic<int64_t> consecutive_errors = 0;
};

Result<void> ProjectLoops::Run(std::string_view project_id) {
  const std::lock_guard lock(mutex_);
  if (const auto found = loops_.find(project_id); found != loops_.end()) {
    Loop& loop = *found->second;
    loop.consecutive_errors = 0;
    loop.paused = false;
    // Comes after the flag is cleared, since a task woken before that would find the loop paused
    // and wait again.
    loop.resumed.Notify();
    log::Info("project loop resumed", {{"project_id", project_id}});
    return {};
  }
  const auto loop = std::make_shared<Loop>(project_id, tasks_.context());
  if (!tasks_.Spawn([this, loop](const Context&) { Serve(*loop); })) {
    return Errorf("project {} loop cannot be started", project_id);
  }
  // The lock has been held since before the spawn, so a loop that crashes at once cannot look for
  // its entry before it is there.
  loops_.emplace(project_id, loop);
  log::Info("project loop started", {{"project_id", project_id}});
  return {};
}

Result<void> ProjectLoops::Pause(std::string_view project_id) {
  const std::lock_guard lock(mutex_);
  const auto found = loops_.find(project_id);
  if (found == loops_.end()) return LoopNotFound(project_id);
  found->second->paused = true;
  log::Info("project loop paused", {{"project_id", project_id}});
  return {};
}

Result<void> ProjectLoops::Stop(std::string_view project_id) {
  const std::lock_guard lock(mutex_);
  const auto found = loops_.find(project_id);
  if (found == loops_.end()) return LoopNotFound(project_id);
  found->second->lifetime.Cancel();
  loops_.erase(found);
  log::Info("project loop stopped", {{"project_id", project_id}});
  return {};
}

bool ProjectLoops::IsRunning(std::string_view project_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = loops_.find(project_id);
  return found != loops_.end() && !found->second->paused;
}

bool ProjectLoops::StopAll(Duration limit) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.Cancel();
    for (const auto& [project_id, loop] : std::exchange(loops_, {})) {
      log::Info("stopping project loop", {{"project_id", project_id}});
    }
  }
  // Waits without the lock, which a crashing loop needs in order to end.
  return tasks_.Stop(limit);
}

void ProjectLoops::Serve(Loop& loop) {
  const auto ended = GuardCrash([&] { return TakeRounds(loop); });
  if (ended || !ended.error().Is(kErrCrashed)) return;
  log::Error("project loop panic recovered, marking stopped",
             {{"project_id", loop.project_id}, {"panic", ended.error()}});
  {
    const std::lock_guard lock(mutex_);
    // Compares the loop itself, not the project: after a stop and a new Run, the project's entry
    // belongs to the successor.
    std::erase_if(loops_, [&](const auto& entry) { return entry.second.get() == &loop; });
  }
  // Called after the lock is released, so the callback may use this class without a deadlock.
  work_.on_crash(loop.project_id, ended.error());
}

// Returns when the loop's context ends.
Result<void> ProjectLoops::TakeRounds(Loop& loop) {
  const Context& ctx = loop.lifetime.context();
  while (!ctx.Done()) {
    if (loop.paused) {
      loop.resumed.Wait(ctx);
      continue;
    }
    TRY(TakeRound(loop));
    TRY(clock_.Sleep(ctx, interval_));
  }
  return {};
}

Result<void> ProjectLoops::TakeRound(Loop& loop) {
  const Context& ctx = loop.lifetime.context();
  const KeyedMutex::Hold turn = TRY(turns_.Lock(ctx, loop.project_id));
  if (loop.paused) return {};  // Possibly by the round that held the turn.
  log::WarnIfFailed(work_.run_round(ctx, loop.project_id, loop.consecutive_errors),
                    "round execution error", {{"project_id", loop.project_id}});
  return {};
}

}  // namespace loom::corvane::autoops
