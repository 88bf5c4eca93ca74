#include "corvane/app/wiring/human_approvals.h"

namespace loom::corvane::wiring {

HumanApprovals::HumanApprovals(Core& core, OutboundNotifications& outbound)
    : manager(core.db, outbound.sender, core.clock) {}

void HumanApprovals::Start() { manager.StartSweepers(); }

}  // namespace loom::corvane::wiring
