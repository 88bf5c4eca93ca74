#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/event/classifier/event_agent.h"
#include "corvane/event/dispatch/agent_coordinator.h"
#include "corvane/handler/event/event_handler.h"

namespace loom::corvane::wiring {

struct AgentRuns;
struct Events;
struct ModelAccess;

// The road of a business event from its arrival to an agent's run.
struct EventDispatch final : Phase {
  EventDispatch(Core& core, ModelAccess& models, AgentRuns& runs, Events& events);
  // The bus calls the coordinator, so it must not run on alone.
  ~EventDispatch() override { bus.Stop(); }

  void BindRoutes(const handler::RouteGroups& groups) override;
  void Start() override;

  event::EventBus& bus;
  event::EventAgent classifier;
  event::AgentCoordinator coordinator;
  handler::EventHandler event_handler;
};

}  // namespace loom::corvane::wiring
