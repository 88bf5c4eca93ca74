#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/deploy/deploy_handler.h"

namespace loom::corvane::wiring {

struct FeatureFlags;
struct ModelAccess;
struct Workspace;

// Building and hosting the projects' products, on request of a person or of a model.
struct Deployment final : Phase {
  Deployment(Core& core, ModelAccess& models, Workspace& workspace, FeatureFlags& flags);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  deploy::LocalHosting hosting;
  deploy::DeployPipeline pipeline;
  handler::DeployHandler handler;
};

}  // namespace loom::corvane::wiring
