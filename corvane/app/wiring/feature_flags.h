#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/featureflag/feature_flag_handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::wiring {

// Which features each project has switched on.
struct FeatureFlags final : Phase {
  explicit FeatureFlags(Core& core);
  void BindRoutes(const handler::RouteGroups& groups) override;

  featureflag::FeatureFlagService service;
  handler::FeatureFlagHandler handler;
};

}  // namespace loom::corvane::wiring
