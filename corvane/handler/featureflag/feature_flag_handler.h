#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// /api/v1/features: the switches of the verified project.
class FeatureFlagHandler {
 public:
  explicit FeatureFlagHandler(const featureflag::FeatureFlagService& flags) : flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListFlags(Request& request);
  Result<Reply> ToggleFlag(Request& request);
  Result<Reply> InitDefaults(Request& request);

  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
