#pragma once

#include "platform/service/engine/engine_probe.h"
#include "platform/service/engine/settings_pusher.h"
#include "platform/service/instance/wallet_gate.h"

namespace loom::platform::service {

// Puts a project into service once someone says that its engine is deployed. Thread-safe.
class DeploymentConfirmer {
 public:
  DeploymentConfirmer(const db::Database& db, const config::ProvisionConfig& config,
                      const EngineProbe& probe, const ProvisionTrail& trail,
                      const SettingsPusher& settings, const WalletGate& wallet)
      : projects_(db),
        strict_(config.confirm_strict),
        probe_(probe),
        trail_(trail),
        settings_(settings),
        wallet_(wallet) {}

  // Gives the engine's self-check, if forwarding is on. Only in strict mode does a failed one keep
  // the project from running. A project that its owner's empty wallet paused stays paused, as a
  // resume would leave it.
  Result<std::optional<SelfCheckResult>> ConfirmProvision(const Context& ctx,
                                                          uint64_t project_id) const;

 private:
  Error Refuse(uint64_t project_id, const SelfCheckResult& check) const;
  void NoteOutcome(uint64_t project_id, const std::optional<SelfCheckResult>& check) const;

  repository::ProjectRepository projects_;
  const bool strict_;
  const EngineProbe& probe_;
  const ProvisionTrail& trail_;
  const SettingsPusher& settings_;
  const WalletGate& wallet_;
};

}  // namespace loom::platform::service
