/*
 * Builds the manager of human decisions and binds the handlers for tasks and leases.
 */
#include "corvane/app/wiring/human_approvals.h"

namespace loom::corvane::wiring {

// lease_handler gets its leases from the manager, so the manager must be complete before it.
HumanApprovals::HumanApprovals(Core& core, OutboundNotifications& outbound)
    : manager(core.db, core.row_room, outbound.sender, core.clock),
      task_handler(core.db, manager, outbound.sender),
      lease_handler(manager.leases(), core.clock) {}

void HumanApprovals::BindRoutes(const handler::RouteGroups& groups) {
  task_handler.BindRoutes(groups);
  lease_handler.BindRoutes(groups);
}

void HumanApprovals::Start() { manager.StartSweepers(); }

}  // namespace loom::corvane::wiring
