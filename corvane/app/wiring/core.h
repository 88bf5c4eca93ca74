#pragma once

#include "base/core/clock.h"
#include "base/core/scope_exit.h"
#include "base/db/database.h"
#include "base/http/client/host_address.h"
#include "base/http/outbound_proxy.h"
#include "corvane/app/wiring/phase.h"
#include "corvane/config/config.h"
#include "corvane/config/project_confinement.h"
#include "corvane/config/project_user_claim.h"
#include "corvane/handler/dashboard/ws_handler.h"
#include "corvane/handler/health/health_handler.h"
#include "corvane/repository/kept_rows.h"
#include "corvane/secrets/cipher.h"
#include "corvane/tools/workspace/project_row_room.h"
#include "corvane/tools/workspace/project_store_room.h"
#include "corvane/ws/channels.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::wiring {

// What nearly every other phase needs.
struct Core final : Phase {
  Core(config::Config settings, db::Database database, Clock& engine_clock);
  void BindRoutes(const handler::RouteGroups& groups) override;

  const config::Config config;
  // The host users of this engine's projects, which no other engine of the host gives while it
  // runs: claimed first, before anything is made for them. None where the projects' programs run
  // as the engine's own user.
  const std::optional<config::ProjectUserClaim> project_users;
  // Where the sockets that join confined programs' own networks to the engine lie: made at start
  // when confinement is on, and removed at the end. Empty when it is off.
  const std::string network_folder;
  const ScopeExit network_folder_removal;
  // Of every program that the engine starts for a project.
  const config::ProjectConfinement confinement;
  const db::Database db;
  // What a project's rows keep in the database.
  const repository::KeptRows kept_rows;
  // What the engine keeps for a project outside its folder counts with the folder, and so do its
  // rows.
  const tools::ProjectStoreRoom store_room;
  const tools::ProjectRowRoom row_room;
  Clock& clock;
  const Time started_at;
  secrets::Cipher cipher;
  // For every client whose address a user, a connector setting or an agent names.
  const http::AddressGuard outbound_guard;
  // The one way out of confined programs, through the same guard. Without it they start nowhere.
  std::unique_ptr<http::OutboundProxy> outbound_proxy;
  ws::Hub hub;
  ws::Channels channels;
  handler::HealthHandler health_handler;
  handler::WSHandler ws_handler;
};

}  // namespace loom::corvane::wiring
