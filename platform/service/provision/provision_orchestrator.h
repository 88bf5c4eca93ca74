#pragma once

#include "base/task/task_group.h"
#include "platform/cloud/registry.h"
#include "platform/service/provision/provision_run.h"

namespace loom::platform::service {

// Gets engines onto servers: by a run in the background on a new cloud machine, or by a script for
// an administrator to run. The caller checks access. Thread-safe.
class ProvisionOrchestrator {
 public:
  ProvisionOrchestrator(ProvisionKit kit, const cloud::Registry& clouds)
      : kit_(std::move(kit)), clouds_(clouds) {}

  // Claims the project and starts its run. Gives the instance to come, which is not stored yet.
  Result<model::Instance> ProvisionCVMInstance(const Context& ctx, const model::Project& project,
                                               const ProvisionCVMRequest& request);

  Result<std::string> GetDeployScript(const Context& ctx, const model::Project& project) const;

  // Tells whether every run has ended within `limit`.
  bool WaitProvisioning(Duration limit) {
    return runs_.Wait(Context::Background().WithTimeout(limit));
  }

 private:
  const ProvisionKit kit_;
  const cloud::Registry& clouds_;
  TaskGroup runs_{"provisioning"};
};

}  // namespace loom::platform::service
