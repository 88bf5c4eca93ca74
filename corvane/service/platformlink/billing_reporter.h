#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/config/config.h"
#include "corvane/service/platformlink/project_reporter.h"

namespace loom::corvane::platformlink {

// Carries the engine's token usage to the platform, which debits the project's wallet. Every row is
// charged exactly once, through lost answers and restarts: see autoops::ReportableUsage. Its calls
// are for one thread.
class PlatformBillingReporter {
 public:
  // `host_targets` lists the projects of a multi-project host; without it the configured project
  // is the only target.
  PlatformBillingReporter(config::PlatformConfig config, db::Database db, Clock& clock,
                          BillingTargetSource host_targets = {});

  // Reports at once, and then in the background. Stays off, and logs why, without a URL or a
  // target.
  void Start();
  void Stop();

  // One pass over all targets, as the background task makes it. Not while that runs.
  void ReportOnce(const Context& ctx);

 private:
  std::vector<BillingTarget> ResolveTargets(const Context& ctx) const;

  const config::PlatformConfig config_;
  const Duration interval_;
  const BillingTargetSource host_targets_;
  const BillingChannel channel_;
  std::map<std::string, ReporterBackoff> backoffs_;
  bool running_ = false;
  TaskGroup tasks_{"billing reporter"};
};

}  // namespace loom::corvane::platformlink
