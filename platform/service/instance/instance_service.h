#pragma once

#include "platform/cloud/registry.h"
#include "platform/service/engine/provision_trail.h"
#include "platform/service/instance/wallet_gate.h"

namespace loom::platform::service {

// A project's instance and the power of its cloud machine. The caller checks access. Thread-safe.
class InstanceService {
 public:
  InstanceService(const db::Database& db, const cloud::Registry& clouds,
                  const ProvisionTrail& trail, const Clock& clock, const WalletGate& wallet)
      : projects_(db), clouds_(clouds), trail_(trail), clock_(clock), wallet_(wallet) {}

  // The newest row, whatever its status; code 4000 without one.
  Result<model::Instance> Current(const Context& ctx, uint64_t project_id) const;

  // Asks the cloud, and on its consent moves the instance and the project along. A start or a
  // restart, which set the project running, is refused while the owner's empty wallet holds it
  // paused, before the cloud is asked.
  Result<void> Perform(const Context& ctx, uint64_t project_id, cloud::Action action) const;

  // Destroys the machine, if there is one, of a project that is being deleted. A failure goes only
  // into the project's log.
  void Release(const Context& ctx, uint64_t project_id) const;

 private:
  Result<const cloud::CloudProvider*> ProviderOf(const model::Instance& instance) const;
  Result<void> Apply(const Context& ctx, const cloud::CloudProvider& provider,
                     model::Instance instance, cloud::Action action) const;

  repository::ProjectRepository projects_;
  const cloud::Registry& clouds_;
  const ProvisionTrail& trail_;
  const Clock& clock_;
  const WalletGate& wallet_;
};

}  // namespace loom::platform::service
