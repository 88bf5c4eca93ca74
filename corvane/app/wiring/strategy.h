/*
 * Holds the strategy components and their handler as one phase that acts on request.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/strategy/strategy_handler.h"

namespace loom::corvane::wiring {

struct FeatureFlags;
struct ModelAccess;

// Strategy plans, their milestones and the health check.
struct Strategy final : Phase {
  Strategy(Core& core, ModelAccess& models, FeatureFlags& flags);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  // Must stay first, since the three members below take it; health has no database handle of its
  // own.
  strategy::PlanBook plans;
  strategy::StrategyPlanner planner;
  strategy::HealthChecker health;
  handler::StrategyHandler handler;
};

}  // namespace loom::corvane::wiring
