#pragma once

#include "platform/service/engine/provision_trail.h"
#include "platform/service/engine/remote_loop.h"
#include "platform/service/instance/wallet_gate.h"
#include "platform/service/money/wallet_watch.h"

namespace loom::platform::service {

// Pauses running projects. A user's pause changes only the platform's record; the pause for an
// owner's wallet that is exhausted, or cannot pay a report, also pauses each project's loop on its
// engine, as the project's own pause route does, so that no round starts that nobody pays for.
// Nothing here resumes a project: the user resumes it, on the platform and on its engine, once the
// wallet can pay again. Thread-safe.
class ProjectPauser final : public OwnerSuspension, public WalletGate {
 public:
  ProjectPauser(const db::Database& db, const RemoteLoop& loops, const ProvisionTrail& trail)
      : db_(db), projects_(db), loops_(loops), trail_(trail) {}

  // Whether the project was running and is paused now; one that is not running is left alone.
  Result<bool> Pause(const Context& ctx, uint64_t project_id) const;

  // Each pause, its cause, and what the engine made of it go into the project's log. The engine
  // records `cause` against the project's running tasks, and keeps 32 characters of it.
  void SuspendProjectsOf(const Context& ctx, uint64_t user_id,
                         std::string_view cause) const override;
  // Only a loop that the engine shows running is paused, and logged; an engine that cannot be asked
  // is asked again at the next report.
  void HaltLoopOf(const Context& ctx, uint64_t project_id, std::string_view cause) const override;

  // Whoever asks: a confirmation, a resume or a start.
  Result<void> RequireWalletPays(const Context& ctx, uint64_t project_id) const override;

 private:
  db::Database db_;
  repository::ProjectRepository projects_;
  const RemoteLoop& loops_;
  const ProvisionTrail& trail_;
};

}  // namespace loom::platform::service
