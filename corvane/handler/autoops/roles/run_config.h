// The "run_config" object of the role routes.
#pragma once

#include <initializer_list>
#include <string>

#include "corvane/autoops/governance/roles/role_manager.h"

namespace loom::corvane::handler {

// Keys of the wrong kind, and list items that are blank or no strings, are ignored.
autoops::RoleVersionConfig ReadRunConfig(const Json& run_config);

// The version's texts move into the answer. Those of `encoded`, which this engine has just encoded,
// are answered as they stand rather than read again, so that a long list is held once.
Json RunConfigOf(model::RoleVersion&& version,
                 std::initializer_list<std::string model::RoleVersion::*> encoded);

}  // namespace loom::corvane::handler
