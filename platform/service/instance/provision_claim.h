// The way by which a project comes to get a new instance, by hand or from a cloud.
#pragma once

#include "platform/repository/projects.h"

namespace loom::platform::service {

// 64 hexadecimal digits.
std::string GenerateHMACSecret();

Result<void> RequireProvisionable(const model::Project& project);

// Moves a project without an active instance to "provisioning"; of racing callers one succeeds.
Result<void> ClaimForProvision(const Context& ctx, const repository::ProjectRepository& projects,
                               uint64_t project_id);

}  // namespace loom::platform::service
