/*
 * Holds the feature flag service with its advisor and handler; the deployment phase takes the
 * service from here.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/featureflag/feature_flag_handler.h"
#include "corvane/service/featureflag/feature_advisor.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// Which features each project has switched on.
struct FeatureFlags final : Phase {
  FeatureFlags(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override;

  // Declared first because the advisor and the handler are built from it, and members are made in
  // the order of declaration.
  featureflag::FeatureFlagService service;
  featureflag::FeatureAdvisor advisor;
  handler::FeatureFlagHandler handler;
};

}  // namespace loom::corvane::wiring
