#pragma once

#include <string>

#include "base/json/json.h"
#include "corvane/autoops/project_rows.h"

namespace loom::corvane::autoops {

// The empty ones do not apply. The last four narrow only the totals and the budget's use.
struct BillingFilter {
  std::string group_by;  // Anything but "day" leaves out the list of days.
  std::string from;      // Like `to`, any time that the database can read.
  std::string to;
  std::string role_id;
  std::string task_id;
};
JSON_FIELDS(BillingFilter, group_by, from, to, role_id, task_id);

// What the project's tokens have cost in all, by role and by day, and how its AI budget stands.
// Fails only for a time that the database rejects; a figure that cannot be read is zero or empty.
Result<Json> BillingView(const ProjectRows& rows, const BillingFilter& filter);

}  // namespace loom::corvane::autoops
