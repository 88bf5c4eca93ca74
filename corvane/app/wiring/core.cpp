#include "corvane/app/wiring/core.h"

#include "base/log/log.h"
#include "corvane/app/wiring/backups.h"
#include "corvane/deploy/local_hosting.h"
#include "corvane/media/media_paths.h"
#include "protocol/build_info.h"

namespace loom::corvane::wiring {

Core::Core(config::Config settings, db::Database database, Clock& engine_clock)
    : config(std::move(settings)),
      // Other projects' products, hosted or being built, and their media are theirs, and backups
      // hold every project's data, wherever the base of the work folders lies.
      confinement(config, {std::string(secrets::kDefaultKeyFile)},
                  {std::string(deploy::kWebRoot), deploy::StagingRootOf(deploy::kWebRoot),
                   std::string(media::kMediaRoot), BackupDirectory()}),
      db(std::move(database)),
      clock(engine_clock),
      started_at(clock.Now()),
      outbound_guard(http::PublicAddressGuard(config.outbound.allowed_hosts)),
      hub(clock),
      channels(clock),
      health_handler({.version = std::string(protocol::kBuildInfo.version),
                      .started_at = started_at,
                      .multi_project = config.platform.multi_project},
                     db, hub, clock),
      ws_handler(hub, channels, clock, config.cors.allow_origins) {
  if (!confinement.enabled()) {
    log::Warn(
        "agent.confine is off: commands, the coding agent, builds and hosted programs that the "
        "engine starts for a project run unconfined, with the engine's own rights, files and "
        "environment");
  }
}

void Core::BindRoutes(const handler::RouteGroups& groups) {
  health_handler.BindRoutes(groups);
  ws_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
