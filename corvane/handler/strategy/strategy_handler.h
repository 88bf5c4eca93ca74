#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"
#include "corvane/strategy/health_checker.h"
#include "corvane/strategy/strategy_planner.h"

namespace loom::corvane::handler {

// /api/v1/strategy: a project's plan, its milestones and its health.
class StrategyHandler {
 public:
  StrategyHandler(const strategy::PlanBook& plans, const strategy::StrategyPlanner& planner,
                  const strategy::HealthChecker& health,
                  const featureflag::FeatureFlagService& flags)
      : plans_(plans), planner_(planner), health_(health), flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GetPlan(Request& request);
  Result<Reply> GeneratePlan(Request& request);
  Result<Reply> ListMilestones(Request& request);
  Result<Reply> UpdateMilestone(Request& request);
  Result<Reply> GetHealth(Request& request);
  Result<Reply> TriggerHealthCheck(Request& request);

  // The verified project, provided that it is the named one and has the feature switched on.
  Result<std::string> Admit(const Request& request, std::string_view named) const;

  const strategy::PlanBook& plans_;
  const strategy::StrategyPlanner& planner_;
  const strategy::HealthChecker& health_;
  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
