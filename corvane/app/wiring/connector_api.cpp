/*
 * Wires connectors and webhooks in both directions: inbound callbacks go through a router to the
 * event bus, and outgoing ones through a service behind the outbound guard.
 */
#include "corvane/app/wiring/connector_api.h"

#include "base/log/log.h"

namespace loom::corvane::wiring {

// Connectors must have restored its registry by now, since the body registers those it finds
// active. The admin and the connector handler share the one inbound router.
ConnectorApi::ConnectorApi(Core& core, Connectors& connectors, Events& events)
    : attributor(core.db),
      inbound(connectors.registry, events.bus, attributor),
      admin(core.db, core.cipher, core.row_room, connectors.factory, connectors.registry, inbound),
      connector_handler(admin, connectors.registry, inbound),
      outgoing(core.db, core.cipher, core.clock, core.outbound_guard),
      webhook_handler(outgoing, core.row_room) {
  // Oldest first, so that each platform's newest connector gets its callbacks.
  for (const auto& restored : connectors.registry.ListActive())
    inbound.Register(*restored.instance);
  log::Info(
      "webhook project attribution wired (ISSUE-W4-23): connector 授权链 → 唯一活跃 grant → 否则无归属");
}

void ConnectorApi::BindRoutes(const handler::RouteGroups& groups) {
  connector_handler.BindRoutes(groups);
  webhook_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
