#pragma once

#include "platform/model/project.h"
#include "platform/service/credentials/credential_store.h"

namespace loom::platform::service {

// Where servers fetch the engine's source.
struct DeployRepo {
  std::string url;  // Empty when none is configured.
  std::string branch;
};

// From QV_DEPLOY_REPO_URL and QV_DEPLOY_REPO_BRANCH, as they are now.
DeployRepo ResolveDeployRepo();

// The shell script that builds and starts the project's engine on its server. No value can become
// a command in it. Each script carries a new edge token and activation code.
std::string GenerateDeployScript(const model::Project& project, const EngineCredentials& engine,
                                 int64_t ssh_port, Time now);

}  // namespace loom::platform::service
