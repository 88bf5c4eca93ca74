#pragma once

#include <string>
#include <string_view>

#include "corvane/autoops/schedule.h"
#include "corvane/autoops/tasks/roster.h"

namespace loom::corvane::autoops {

// What a review is told about a project.
struct ReviewSubject {
  std::string_view project_id;
  Time now;
  const Schedule& schedule;
  const Roster& workers;
  bool degraded = false;  // Leaves out the workers' names and the tasks' summaries.
};

std::string BuildReviewContext(const ReviewSubject& subject, const agent::RoleLibrary& roles);

}  // namespace loom::corvane::autoops
