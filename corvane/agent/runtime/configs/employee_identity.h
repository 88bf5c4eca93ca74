#pragma once

#include <string>

#include "base/db/database.h"

namespace loom::corvane::agent {

// The name of the employee as whom a configuration runs, provided that the project has that
// employee and has not retired it. The error's text is the refusal to show. Fails closed.
Result<std::string> EmployeeIdentity(const Context& ctx, const db::Database& db,
                                     std::string_view agent_id, std::string_view project_id);

}  // namespace loom::corvane::agent
