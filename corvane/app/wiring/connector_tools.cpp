/*
 * Links agent runs, connectors and human approvals by hooks set on the managers of earlier phases.
 */
#include "corvane/app/wiring/connector_tools.h"

#include "base/log/log.h"

namespace loom::corvane::wiring {

ConnectorTools::ConnectorTools(Core& core, ModelAccess& models, Connectors& connectors,
                               AgentRuns& runs, HumanApprovals& approvals)
    : reviews(approvals.manager, connectors.registry),
      bridge(core.db, connectors.registry, models.tool_registry, reviews) {
  // The run manager now reaches into this phase, so its runs must end before the bridge is
  // destroyed.
  runs.manager.SetConnectorToolSource(bridge);
  approvals.manager.SetConnectorAuditApprover(reviews);
  log::Info(
      "FIX-019 连接器桥已装配：Agent 引擎按轮注入 connector_* 工具，写操作送 RACI 人工待办并双向联动终态");
}

}  // namespace loom::corvane::wiring
