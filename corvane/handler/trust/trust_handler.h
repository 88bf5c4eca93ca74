/*
 * Declares the handler of the trust routes, which BindRoutes ties to private methods that share
 * one manager and one set of feature switches.
 */
#pragma once

#include "corvane/agent/org/trust/trust_manager.h"
#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// The trust that the agents of the calling project have earned.
class TrustHandler {
 public:
  TrustHandler(agent::TrustManager& trust, const featureflag::FeatureFlagService& flags)
      : trust_(trust), flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListProfiles(Request& request);
  Result<Reply> GetProfile(Request& request);
  Result<Reply> SetLevel(Request& request);
  Result<Reply> GetAuditLogs(Request& request);

  Result<void> RequireFeature(const Request& request) const;

  // Not const, because SetLevel changes levels through it. Like flags_ it is only referenced and
  // must outlive the handler.
  agent::TrustManager& trust_;
  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
