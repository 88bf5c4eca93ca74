#pragma once

#include "corvane/agent/org/resource/resource_governor.h"
#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// The calling project's budget for the model calls of its agents.
class ResourceHandler {
 public:
  ResourceHandler(agent::ResourceGovernor& governor, const featureflag::FeatureFlagService& flags)
      : governor_(governor), flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GetBudget(Request& request);
  Result<Reply> SetBudget(Request& request);
  Result<Reply> GetConsumption(Request& request);
  Result<Reply> OverrideMeltdown(Request& request);

  // The verified project, provided that it has the feature on.
  Result<uint64_t> GovernedProject(const Request& request, std::string_view unscoped_message) const;

  agent::ResourceGovernor& governor_;
  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
