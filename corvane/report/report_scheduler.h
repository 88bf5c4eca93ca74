#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/core/clock.h"
#include "base/task/task_group.h"
#include "corvane/report/report_engine.h"
#include "corvane/report/report_pusher.h"
#include "corvane/report/report_settings.h"

namespace loom::corvane::report {

// Writes and pushes the projects' reports in the first minutes after 09:00 local time: every day,
// on Mondays and on the 1st, at most one of a type in its period. A missed window is not made up
// for.
class ReportScheduler {
 public:
  ReportScheduler(const ReportEngine& engine, const ReportSettings& settings,
                  const ReportPusher& pusher, Clock& clock)
      : engine_(engine), settings_(settings), pusher_(pusher), clock_(clock) {}

  // A second start while the scheduler runs changes nothing.
  void StartScheduler();
  // Waits for a running pass to end; the scheduler may then be started again.
  void StopScheduler();

 private:
  void Tick(const Context& ctx) const;
  Result<std::optional<Period>> DuePeriod(const Context& ctx, const model::ReportConfig& config,
                                          Time now) const;
  void GenerateAndPush(const Context& ctx, const std::string& project_id,
                       const Period& period) const;

  const ReportEngine& engine_;
  const ReportSettings& settings_;
  const ReportPusher& pusher_;
  Clock& clock_;
  std::mutex mutex_;
  std::unique_ptr<TaskGroup> tasks_;  // While it runs.
};

}  // namespace loom::corvane::report
