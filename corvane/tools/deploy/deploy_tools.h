#pragma once

#include "corvane/deploy/deploy_pipeline.h"
#include "corvane/llm/tool_registry.h"

namespace loom::corvane::tools {

// Adds deploy_project, get_deploy_status and rollback_deploy. They act for the run's project,
// whatever project their arguments name. `pipeline` must outlive their calls.
void RegisterDeployTools(llm::ToolRegistry& registry, deploy::DeployPipeline& pipeline);

}  // namespace loom::corvane::tools
