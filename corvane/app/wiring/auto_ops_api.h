/*
 * Holds the services that change how the loops run, and the handlers through which people reach
 * them. It owns no loop itself: the engine stays in AutoOps, which must be built before this
 * phase.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/autoops/control/config_handler.h"
#include "corvane/handler/autoops/control/control_handler.h"
#include "corvane/handler/autoops/killswitch/kill_switch_handler.h"
#include "corvane/handler/autoops/rounds/round_handler.h"
#include "corvane/handler/autoops/tasks/task_handler.h"

namespace loom::corvane::wiring {

struct Accounting;
struct AgentOrgApi;
struct AutoOps;
struct ModelAccess;

// How people and budgets steer the loops.
struct AutoOpsApi final : Phase {
  AutoOpsApi(Core& core, ModelAccess& models, Accounting& accounting, AutoOps& auto_ops,
             AgentOrgApi& org_api);
  void BindRoutes(const handler::RouteGroups& groups) override;

  // Control and settings precede the handlers that take them, because members are constructed in
  // the order of their declaration.
  const autoops::ProjectControl control;
  const autoops::ProjectSettings settings;
  handler::ControlHandler control_handler;
  handler::AutoOpsConfigHandler config_handler;
  handler::AutoOpsTaskHandler task_handler;
  handler::RoundHandler round_handler;
  handler::KillSwitchHandler kill_switch_handler;
};

}  // namespace loom::corvane::wiring
