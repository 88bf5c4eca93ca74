/*
 * Holds the handlers for the agent organisation together with the two services that need outbound
 * notifications and human approvals. AgentOrg cannot hold those services, as its constructor has
 * neither of these phases to give them.
 */
#pragma once

#include "corvane/agent/org/resource/budget_alerts.h"
#include "corvane/app/wiring/core.h"
#include "corvane/handler/agentorg/agent_org_handler.h"
#include "corvane/handler/agentorg/role_template_handler.h"
#include "corvane/handler/agentorg/skill_handler.h"
#include "corvane/handler/arbitrator/arbitrator_handler.h"
#include "corvane/handler/resource/resource_handler.h"
#include "corvane/handler/trust/trust_handler.h"

namespace loom::corvane::wiring {

struct AgentOrg;
struct FeatureFlags;
struct HumanApprovals;
struct OutboundNotifications;

// Where the agent organisation meets people: its routes and alerts. They need features that are
// built later than it is.
struct AgentOrgApi final : Phase {
  AgentOrgApi(Core& core, AgentOrg& org, FeatureFlags& flags, HumanApprovals& approvals,
              OutboundNotifications& outbound);
  void BindRoutes(const handler::RouteGroups& groups) override;

  // Built without a brake: AutoOpsApi later sets the auto-ops engine as one.
  agent::BudgetAlerts budget_alerts;
  // Declared ahead of skill_handler, which is built from it, since the order of declaration
  // decides the order of construction.
  agent::SkillPromotion skill_promotion;
  handler::AgentOrgHandler org_handler;
  handler::SkillHandler skill_handler;
  handler::RoleTemplateHandler role_template_handler;
  handler::TrustHandler trust_handler;
  handler::ResourceHandler resource_handler;
  handler::ArbitratorHandler arbitrator_handler;
};

}  // namespace loom::corvane::wiring
