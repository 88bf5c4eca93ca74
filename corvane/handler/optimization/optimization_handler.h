#pragma once

#include "corvane/agent/org/optimization/optimization_manager.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The agents' self-optimisation. Settings, reports and statistics belong to the whole engine.
class OptimizationHandler {
 public:
  explicit OptimizationHandler(agent::OptimizationManager& manager) : manager_(manager) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GetSettings(Request& request);
  Result<Reply> UpdateSettings(Request& request);
  Result<Reply> TriggerDeep(Request& request);
  Result<Reply> GetDeepStatus(Request& request);
  Result<Reply> CheckRegular(Request& request);
  Result<Reply> ListReports(Request& request);
  Result<Reply> GetReport(Request& request);
  Result<Reply> ApplySuggestion(Request& request);
  Result<Reply> SubmitFeedback(Request& request);
  Result<Reply> GetAgentStats(Request& request);
  Result<Reply> GetSkillStats(Request& request);
  Result<Reply> GetGlobalStats(Request& request);

  agent::OptimizationManager& manager_;
};

}  // namespace loom::corvane::handler
