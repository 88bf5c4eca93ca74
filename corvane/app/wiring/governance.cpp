/*
 * Builds the governance services of auto-ops from the database, the model gateway, the working
 * folders and the role library, and binds the routes of three handlers.
 */
#include "corvane/app/wiring/governance.h"

#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/workspace.h"

namespace loom::corvane::wiring {

// flat_price() is called once, at construction. role_handler and plan_handler are built from this
// object's role_optimizer and planned_tasks, while acceptance_handler takes only the database and
// the row room, not the acceptor.
Governance::Governance(Core& core, ModelAccess& models, Workspace& workspace, AgentOrg& org)
    : roles(core.db),
      role_optimizer(core.db, models.gateway),
      planned_tasks(core.db, workspace.work_dirs),
      reviewer(core.db, models.gateway, org.role_library, core.clock),
      acceptor(core.db, models.gateway, models.billing.flat_price()),
      role_handler(core.db, core.row_room, role_optimizer, org.role_library),
      plan_handler(core.db, planned_tasks, models.gateway),
      acceptance_handler(core.db, core.row_room) {}

void Governance::BindRoutes(const handler::RouteGroups& groups) {
  role_handler.BindRoutes(groups);
  plan_handler.BindRoutes(groups);
  acceptance_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
