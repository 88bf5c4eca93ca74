#pragma once

#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/tools/bridge/connector_bridge.h"

namespace loom::corvane::wiring {

// Gives agent runs the tools of their connectors, and sends their held writes to a person.
struct ConnectorTools final : Phase {
  ConnectorTools(Core& core, ModelAccess& models, Connectors& connectors, AgentRuns& runs,
                 HumanApprovals& approvals);

  tools::ConnectorAuditFlow reviews;
  tools::ConnectorBridge bridge;
};

}  // namespace loom::corvane::wiring
