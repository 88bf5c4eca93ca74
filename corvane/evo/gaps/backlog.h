// A project's unfinished work: its auto-ops tasks or, if it has none at all, its task queue.
#pragma once

#include <cstdint>
#include <string>

#include "corvane/agent/org/roles/role_library.h"
#include "corvane/evo/project.h"

namespace loom::corvane::evo {

Result<int64_t> CountBacklog(const Project& project);

// The role key that carries most of the backlog; empty when that cannot be told.
std::string MostLoadedRole(const Project& project, const agent::RoleLibrary& library);

}  // namespace loom::corvane::evo
