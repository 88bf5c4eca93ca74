/*
 * Wires share links and visitor chat: the share handler works on the database, while the visitor
 * handler goes through the chat service.
 */
#include "corvane/app/wiring/shares.h"

#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

Shares::Shares(Core& core, ModelAccess& models)
    : service(core.db, core.row_room, models.gateway, models.embeddings),
      share_handler(core.db, core.row_room),
      visitor_handler(core.db, service, core.clock) {}

void Shares::BindRoutes(const handler::RouteGroups& groups) {
  share_handler.BindRoutes(groups);
  visitor_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
