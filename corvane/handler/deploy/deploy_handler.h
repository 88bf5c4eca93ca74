#pragma once

#include "corvane/deploy/deploy_pipeline.h"
#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// Starts, shows and rolls back the deployments of the verified project.
class DeployHandler {
 public:
  DeployHandler(deploy::DeployPipeline& pipeline, const featureflag::FeatureFlagService& flags)
      : pipeline_(pipeline), flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> StartDeploy(Request& request);
  Result<Reply> GetStatus(Request& request);
  Result<Reply> ListHistory(Request& request);
  Result<Reply> Rollback(Request& request);
  Result<Reply> GetURL(Request& request);

  Result<model::DeployJob> NamedJob(const Request& request) const;
  Result<void> CheckFeatureFlag(const Request& request, uint64_t project_id) const;

  deploy::DeployPipeline& pipeline_;
  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
