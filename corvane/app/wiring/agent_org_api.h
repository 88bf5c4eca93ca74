#pragma once

#include "corvane/app/wiring/phase.h"
#include "corvane/handler/agentorg/agent_org_handler.h"
#include "corvane/handler/agentorg/role_template_handler.h"
#include "corvane/handler/arbitrator/arbitrator_handler.h"
#include "corvane/handler/resource/resource_handler.h"
#include "corvane/handler/trust/trust_handler.h"

namespace loom::corvane::wiring {

struct AgentOrg;
struct FeatureFlags;

// The routes of the agent organisation. They need features that are built later than it is.
struct AgentOrgApi final : Phase {
  AgentOrgApi(AgentOrg& org, FeatureFlags& flags);
  void BindRoutes(const handler::RouteGroups& groups) override;

  handler::AgentOrgHandler org_handler;
  handler::RoleTemplateHandler role_template_handler;
  handler::TrustHandler trust_handler;
  handler::ResourceHandler resource_handler;
  handler::ArbitratorHandler arbitrator_handler;
};

}  // namespace loom::corvane::wiring
