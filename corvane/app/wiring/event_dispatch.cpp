/*
 * Builds the classifier, the coordinator and the HTTP handler on the one bus that the Events phase
 * owns, and starts the first two.
 */
#include "corvane/app/wiring/event_dispatch.h"

#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/events.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

// bus is a reference member declared first, so the members after it can be built from it.
EventDispatch::EventDispatch(Core& core, ModelAccess& models, AgentRuns& runs, Events& events)
    : bus(events.bus),
      classifier(core.db, models.gateway, bus, core.clock),
      coordinator({.db = core.db, .runs = runs.manager, .agents = runs.coordinator}, bus,
                  core.clock),
      event_handler(bus, core.db) {}

void EventDispatch::BindRoutes(const handler::RouteGroups& groups) {
  event_handler.BindRoutes(groups);
}

void EventDispatch::Start() {
  classifier.Start();
  coordinator.Start();
}

}  // namespace loom::corvane::wiring
