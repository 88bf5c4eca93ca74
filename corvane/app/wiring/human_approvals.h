#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/app/wiring/outbound.h"
#include "corvane/autoops/governance/human/human_manager.h"

namespace loom::corvane::wiring {

// The nodes in which people decide, and the permission leases.
struct HumanApprovals final : Phase {
  HumanApprovals(Core& core, OutboundNotifications& outbound);
  void Start() override;

  autoops::HumanManager manager;
};

}  // namespace loom::corvane::wiring
