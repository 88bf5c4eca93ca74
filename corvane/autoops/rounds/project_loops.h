#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/task/keyed_mutex.h"
#include "base/task/task_group.h"

namespace loom::corvane::autoops {

// One background loop for each running project, which takes its rounds one after another with a
// fixed wait in between. It knows nothing of the database. Thread-safe.
class ProjectLoops {
 public:
  struct Work {
    // `consecutive_errors` lasts from round to round, and a resume sets it to 0.
    std::function<Result<void>(const Context&, const std::string& project_id,
                               std::atomic<int64_t>& consecutive_errors)>
        run_round;
    // A round has thrown, and its loop has ended.
    std::function<void(const std::string& project_id, const Error& crash)> on_crash;
  };

  ProjectLoops(Work work, Clock& clock, Duration interval)
      : work_(std::move(work)), clock_(clock), interval_(interval) {}

  // Wakes the project's loop or launches one, whose first round waits until that of a stopped loop
  // has ended. Fails after StopAll.
  Result<void> Run(std::string_view project_id);

  // These two fail with kErrNotFound when the project has no loop. A pause lets the round in flight
  // finish; a stop ends its context, and does not wait for it.
  Result<void> Pause(std::string_view project_id);
  Result<void> Stop(std::string_view project_id);

  // False also for a paused loop.
  bool IsRunning(std::string_view project_id) const;
  // A round may outlast the pause or stop of its loop.
  bool IsRoundInFlight(std::string_view project_id) { return !turns_.TryLock(project_id); }

  // For good. Returns whether all rounds ended within `limit`.
  bool StopAll(Duration limit);

 private:
  struct Loop;

  void Serve(Loop& loop);
  Result<void> TakeRounds(Loop& loop);
  Result<void> TakeRound(Loop& loop);

  const Work work_;
  Clock& clock_;
  const Duration interval_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Loop>, std::less<>> loops_;
  KeyedMutex turns_;  // Held for the length of a round.
  TaskGroup tasks_{"project loops"};
};

}  // namespace loom::corvane::autoops
