#include "corvane/app/wiring/agent_org_api.h"

#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/feature_flags.h"

namespace loom::corvane::wiring {

AgentOrgApi::AgentOrgApi(AgentOrg& org, FeatureFlags& flags)
    : org_handler(org.manager),
      role_template_handler(org.role_templates),
      trust_handler(org.trust, flags.service),
      resource_handler(org.governor, flags.service),
      arbitrator_handler(org.arbitrator, flags.service) {}

void AgentOrgApi::BindRoutes(const handler::RouteGroups& groups) {
  org_handler.BindRoutes(groups);
  role_template_handler.BindRoutes(groups);
  trust_handler.BindRoutes(groups);
  resource_handler.BindRoutes(groups);
  arbitrator_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
