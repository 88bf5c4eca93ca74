/*
 * Declares the handler whose BindRoutes ties the feature routes to its private methods. It keeps
 * the flag service and the advisor by reference and owns neither, so both must outlive the
 * handler.
 */
#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_advisor.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// /api/v1/features: the switches of the verified project.
class FeatureFlagHandler {
 public:
  FeatureFlagHandler(const featureflag::FeatureFlagService& flags,
                     const featureflag::FeatureAdvisor& advisor)
      : flags_(flags), advisor_(advisor) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListFlags(Request& request);
  Result<Reply> ToggleFlag(Request& request);
  Result<Reply> SuggestFeatures(Request& request);
  Result<Reply> InitDefaults(Request& request);

  const featureflag::FeatureFlagService& flags_;
  const featureflag::FeatureAdvisor& advisor_;
};

}  // namespace loom::corvane::handler
