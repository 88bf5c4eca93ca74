#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/cron/schedule.h"
#include "base/task/task_group.h"

namespace loom::cron {

// Runs jobs at the times of their cron expressions, in the local zone. Thread-safe.
//
// Every firing has a thread of its own, so a slow job delays nothing and may overlap itself; one
// that throws is logged. Times missed while the machine slept count as one. To change the
// timetable, replace the scheduler. Destruction stops it, so declare it after what its jobs use.
class Scheduler {
 public:
  // Its context ends with the scheduler; a job that must finish regardless detaches it.
  using Job = std::function<void(const Context&)>;

  // `name` identifies the scheduler in logs.
  Scheduler(std::string name, Clock& clock) : clock_(clock), tasks_(std::move(name)) {}

  // The job is live from this call on. Fails for an expression that Schedule::Parse refuses.
  Result<void> Add(std::string_view expression, Job job);

  // Ends the timetable for good and waits for the jobs in progress.
  void Stop();

 private:
  void FireOnSchedule(const Context& ctx, const Schedule& schedule, Time start, const Job& job);

  Clock& clock_;
  TaskGroup tasks_;
};

}  // namespace loom::cron
