#include "base/cron/scheduler.h"

#include <algorithm>

namespace loom::cron {
namespace {

// A sleep does not follow adjustments of the system time, so the time is read again this often.
constexpr Duration kLongestSleep = 1min;

}  // namespace

Result<void> Scheduler::Add(std::string_view expression, Job job) {
  const Schedule schedule = TRY(Schedule::Parse(expression));
  const bool started =
      tasks_.Spawn([this, schedule, start = clock_.Now(), job = std::move(job)](
                       const Context& ctx) { FireOnSchedule(ctx, schedule, start, job); });
  if (!started) return Errorf("the scheduler takes no more jobs");
  return {};
}

void Scheduler::Stop() {
  tasks_.Cancel();
  tasks_.Wait();
}

void Scheduler::FireOnSchedule(const Context& ctx, const Schedule& schedule, Time start,
                               const Job& job) {
  for (std::optional<Time> due = schedule.Next(start); due && !ctx.Done();) {
    if (const Time now = clock_.Now(); now < *due) {
      std::ignore = clock_.Sleep(ctx, std::min(*due - now, kLongestSleep));
    } else {
      tasks_.Spawn(job);
      due = schedule.Next(now);
    }
  }
}

}  // namespace loom::cron
