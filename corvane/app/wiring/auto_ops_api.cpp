/*
 * Puts the controls of the auto-ops engine behind HTTP routes and lets budget alerts brake it.
 * Control, settings and the kill switch act on the one engine in AutoOps, so a request affects the
 * loops that are running.
 */
#include "corvane/app/wiring/auto_ops_api.h"

#include "corvane/app/wiring/accounting.h"
#include "corvane/app/wiring/agent_org_api.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/app/wiring/model_access.h"

namespace loom::corvane::wiring {

AutoOpsApi::AutoOpsApi(Core& core, ModelAccess& models, Accounting& accounting, AutoOps& auto_ops,
                       AgentOrgApi& org_api)
    : control(core.db, auto_ops.engine, accounting.budget),
      settings(core.db, core.row_room, auto_ops.engine, models.billing, accounting.budget),
      control_handler(core.db, control),
      config_handler(core.db, settings),
      task_handler(core.db, auto_ops.projects, auto_ops.resumer, models.router),
      round_handler(core.db, accounting.analyzer, accounting.log_tailer),
      kill_switch_handler(core.db, auto_ops.engine) {
  // The alerts were built in AgentOrgApi, whose constructor gets no engine, so the brake is fitted
  // here, once both exist.
  org_api.budget_alerts.SetBrake(auto_ops.engine);
}

void AutoOpsApi::BindRoutes(const handler::RouteGroups& groups) {
  control_handler.BindRoutes(groups);
  config_handler.BindRoutes(groups);
  task_handler.BindRoutes(groups);
  round_handler.BindRoutes(groups);
  kill_switch_handler.BindRoutes(groups);
}

}  // namespace loom::corvane::wiring
