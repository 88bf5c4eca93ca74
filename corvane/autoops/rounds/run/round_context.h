#pragma once

#include <chrono>
#include <string>

#include "corvane/autoops/project_config.h"
#include "corvane/autoops/role_run_config.h"
#include "corvane/autoops/schedule.h"

namespace loom::corvane::autoops {

// All that is needed to run one task for one round.
struct RoundContext {
  std::string project_id;
  std::string round_id;  // "round-...": names the run on the dashboard and in logs.
  ScheduleTask task;
  RoleRunConfig role;  // Empty when the task's role has no active version.
  std::string prompt;
  std::chrono::seconds time_limit{};  // At most two hours.
};

// The prompt ends with the time limit, how to close the work and, on request, the test playbook.
RoundContext BuildRoundContext(const Schedule& schedule, const ScheduleTask& task,
                               RoleRunConfig role, const ProjectConfigInfo& config);

}  // namespace loom::corvane::autoops
