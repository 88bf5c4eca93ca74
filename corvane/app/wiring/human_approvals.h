/*
 * Joins the manager of human decisions to its HTTP handlers for tasks and leases; the evolution
 * phase takes the manager from here.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/app/wiring/outbound.h"
#include "corvane/autoops/governance/human/human_manager.h"
#include "corvane/handler/autoops/human/human_task_handler.h"
#include "corvane/handler/autoops/human/lease_handler.h"

namespace loom::corvane::wiring {

// The nodes in which people decide, and the permission leases.
struct HumanApprovals final : Phase {
  HumanApprovals(Core& core, OutboundNotifications& outbound);
  void BindRoutes(const handler::RouteGroups& groups) override;
  void Start() override;

  // Keep it above the handlers: both are built from it, and in the reverse order they would use an
  // object not yet constructed.
  autoops::HumanManager manager;
  handler::HumanTaskHandler task_handler;
  handler::LeaseHandler lease_handler;
};

}  // namespace loom::corvane::wiring
