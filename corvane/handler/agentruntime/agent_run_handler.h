#pragma once

#include "corvane/agent/runtime/runs/coordinator.h"
#include "corvane/agent/runtime/runs/run_manager.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// /api/v1/agent-runs and /api/v1/agents/status: the verified project's runs and agents on duty.
class AgentRunHandler {
 public:
  AgentRunHandler(agent::AgentRunManager& runs, const agent::AgentCoordinator& coordinator,
                  const agent::ConfigLoader& configs)
      : runs_(runs), coordinator_(coordinator), configs_(configs) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Create(Request& request);
  Result<Reply> List(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> Stop(Request& request);
  Result<Reply> ListAgentStatus(Request& request);

  agent::AgentRunManager& runs_;
  const agent::AgentCoordinator& coordinator_;
  const agent::ConfigLoader& configs_;
};

}  // namespace loom::corvane::handler
