/*
 * Connects the organisation's managers to their HTTP routes, to budget alerts and to the approval
 * of skill promotions. The managers belong to AgentOrg, so requests and agent runs work on the
 * same objects.
 */
#include "corvane/app/wiring/agent_org_api.h"

#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/feature_flags.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/outbound.h"

namespace loom::corvane::wiring {

// The trust, resource and arbitrator handlers also get the feature flags. Skill promotion is built
// before skill_handler, which takes it, and goes through the manager of human approvals.
AgentOrgApi::AgentOrgApi(Core& core, AgentOrg& org, FeatureFlags& flags, HumanApprovals& approvals,
                         OutboundNotifications& outbound)
    : budget_alerts(org.governor, outbound.sender),
      skill_promotion(core.db, approvals.manager),
      org_handler(org.manager),
      skill_handler(org.manager, skill_promotion),
      role_template_handler(org.role_templates),
      trust_handler(org.trust, flags.service),
      resource_handler(org.governor, flags.service),
      arbitrator_handler(org.arbitrator, flags.service) {}

void AgentOrgApi::BindRoutes(const handler::RouteGroups& groups) {
  org_handler.BindRoutes(groups);
  skill_handler.BindRoutes(groups);
  role_template_handler.BindRoutes(groups);
  trust_handler.BindRoutes(groups);
  resource_handler.BindRoutes(groups);
  arbitrator_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
