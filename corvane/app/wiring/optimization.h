/*
 * Holds the optimization manager and its handler as one phase; the manager's background work waits
 * for Start().
 */
#pragma once

#include "corvane/agent/org/optimization/optimization_manager.h"
#include "corvane/app/wiring/core.h"
#include "corvane/handler/optimization/optimization_handler.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// The agents' self-optimisation.
struct Optimization final : Phase {
  Optimization(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }
  void Start() override { manager.Start(); }

  agent::OptimizationManager manager;
  // Initialized here from manager, which is why the constructor in optimization.cpp does not list
  // it.
  handler::OptimizationHandler handler{manager};
};

}  // namespace loom::corvane::wiring
