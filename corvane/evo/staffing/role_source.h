// Where the description of a new role comes from.
#pragma once

#include <string_view>

#include "corvane/agent/org/roles/role_library.h"
#include "corvane/evo/project.h"

namespace loom::corvane::evo {

// The stored template of the role, preferring that of the project's category; the library's only
// while none was ever stored. All empty when there is none. Tolerates failing reads, so it must not
// run inside a transaction.
agent::RoleTemplate ResolveRoleTemplate(const Project& project, const agent::RoleLibrary& library,
                                        std::string_view role_key);

}  // namespace loom::corvane::evo
