#pragma once

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/http/client/host_address.h"
#include "corvane/app/wiring/phase.h"
#include "corvane/config/config.h"
#include "corvane/config/project_confinement.h"
#include "corvane/handler/dashboard/ws_handler.h"
#include "corvane/handler/health/health_handler.h"
#include "corvane/secrets/cipher.h"
#include "corvane/ws/channels.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::wiring {

// What nearly every other phase needs.
struct Core final : Phase {
  Core(config::Config settings, db::Database database, Clock& engine_clock);
  void BindRoutes(const handler::RouteGroups& groups) override;

  const config::Config config;
  // Of every program that the engine starts for a project.
  const config::ProjectConfinement confinement;
  const db::Database db;
  Clock& clock;
  const Time started_at;
  secrets::Cipher cipher;
  // For every client whose address a user, a connector setting or an agent names.
  const http::AddressGuard outbound_guard;
  ws::Hub hub;
  ws::Channels channels;
  handler::HealthHandler health_handler;
  handler::WSHandler ws_handler;
};

}  // namespace loom::corvane::wiring
