/*
 * Builds the flow engine and the services around it, and binds the routes of their two handlers.
 */
#include "corvane/app/wiring/flows.h"

#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

// The handlers have their initializers in the class, where they are declared after the services
// that they use.
Flows::Flows(Core& core, ModelAccess& models)
    : engine(core.db, core.row_room),
      generator(core.db, models.gateway),
      reviews(core.db, engine, core.row_room),
      offline_tasks(core.db, core.clock, core.row_room) {}

void Flows::BindRoutes(const handler::RouteGroups& groups) {
  flow_handler.BindRoutes(groups);
  decision_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
