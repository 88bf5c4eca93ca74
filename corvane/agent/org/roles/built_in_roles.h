#pragma once

#include <vector>

#include "corvane/agent/org/roles/role_template.h"

namespace loom::corvane::agent {

// The roles that the engine ships with, category by category.
std::vector<CategorizedRole> BuiltInRoles();

// A manager and an executor, for a project whose category has no roles.
std::vector<RoleTemplate> GenericRoles();

}  // namespace loom::corvane::agent
