#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/evolution/org_handler.h"

namespace loom::corvane::wiring {

struct AgentOrg;
struct AutoOps;
struct HumanApprovals;
struct ModelAccess;

// How a project's organisation grows: stages, advice, new roles and the regulation dials.
struct Evolution final : Phase {
  Evolution(Core& core, ModelAccess& models, AgentOrg& org, HumanApprovals& approvals,
            AutoOps& auto_ops);
  void BindRoutes(const handler::RouteGroups& groups) override { handler.BindRoutes(groups); }

  evo::Engine engine;
  handler::OrgHandler handler;
};

}  // namespace loom::corvane::wiring
