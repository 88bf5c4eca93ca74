// The "run_config" object of the role routes.
#pragma once

#include "corvane/autoops/governance/roles/role_manager.h"

namespace loom::corvane::handler {

// Keys of the wrong kind, and list items that are blank or no strings, are ignored.
autoops::RoleVersionConfig ReadRunConfig(const Json& run_config);

Json RunConfigOf(const model::RoleVersion& version);

}  // namespace loom::corvane::handler
