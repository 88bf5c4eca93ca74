/*
 * Groups the organisation's managers, which later phases take by reference: AgentRuns uses the
 * governor, trust and arbitrator, and AutoOps the role library.
 */
#pragma once

#include "corvane/agent/org/arbitration/arbitrator.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/agent/org/resource/resource_governor.h"
#include "corvane/agent/org/roles/role_library.h"
#include "corvane/agent/org/roles/role_template_store.h"
#include "corvane/agent/org/trust/trust_manager.h"
#include "corvane/app/wiring/core.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// The organisation in which agents work: roles, trust, budgets and arbitration.
struct AgentOrg final : Phase {
  AgentOrg(Core& core, ModelAccess& models);

  agent::OrgManager manager;
  // Must stay ahead of role_templates, whose constructor takes it.
  agent::RoleLibrary role_library;
  agent::RoleTemplateStore role_templates;
  agent::TrustManager trust;
  agent::ResourceGovernor governor;
  agent::Arbitrator arbitrator;
};

}  // namespace loom::corvane::wiring
