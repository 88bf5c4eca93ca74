#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/flow/flow_decision_handler.h"
#include "corvane/handler/flow/flow_handler.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// Flows written in YAML, and the decisions that they wait for.
struct Flows final : Phase {
  Flows(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override;

  flow::Engine engine;
  flow::Generator generator;
  flow::ReviewDesk reviews;
  flow::OfflineTaskService offline_tasks;
  handler::FlowHandler flow_handler{engine, generator};
  handler::FlowDecisionHandler decision_handler{reviews, offline_tasks};
};

}  // namespace loom::corvane::wiring
