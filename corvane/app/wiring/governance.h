/*
 * Groups the governance services of auto-ops with the handlers for roles, plans and acceptance.
 * The services are declared before the handlers because two of the handlers are built from them,
 * and members are made in that order.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/autoops/governance/acceptance/acceptor.h"
#include "corvane/autoops/governance/planner/planned_tasks.h"
#include "corvane/autoops/governance/review/review_processor.h"
#include "corvane/autoops/governance/roles/role_manager.h"
#include "corvane/autoops/governance/roles/role_optimizer.h"
#include "corvane/handler/autoops/acceptance/acceptance_handler.h"
#include "corvane/handler/autoops/plan/plan_handler.h"
#include "corvane/handler/autoops/roles/role_handler.h"

namespace loom::corvane::wiring {

// The names are enough here, as the constructor takes these phases by reference; the source file
// includes their definitions.
struct AgentOrg;
struct ModelAccess;
struct Workspace;

// What shapes and judges the work of auto-ops: roles, planning, review and acceptance.
struct Governance final : Phase {
  Governance(Core& core, ModelAccess& models, Workspace& workspace, AgentOrg& org);
  void BindRoutes(const handler::RouteGroups& groups) override;

  // Not passed to role_handler, which is given role_optimizer and the role library of AgentOrg.
  autoops::RoleManager roles;
  autoops::RoleOptimizer role_optimizer;
  autoops::PlannedTasks planned_tasks;
  autoops::ReviewProcessor reviewer;
  autoops::Acceptor acceptor;
  handler::RoleHandler role_handler;
  handler::PlanHandler plan_handler;
  handler::AcceptanceHandler acceptance_handler;
};

}  // namespace loom::corvane::wiring
