#pragma once

#include <memory>

#include "corvane/app/wiring/core.h"
#include "corvane/handler/agentruntime/agent_config_handler.h"
#include "corvane/handler/agentruntime/agent_run_handler.h"

namespace loom::corvane::wiring {

struct AgentOrg;
struct ModelAccess;
struct Optimization;
struct Workspace;

// The agents' run configurations, their runs, and the timetable that starts some of them.
struct AgentRuns final : Phase {
  AgentRuns(Core& core, ModelAccess& models, Workspace& workspace, AgentOrg& org,
            Optimization& optimization);
  ~AgentRuns() override { Stop(); }

  void BindRoutes(const handler::RouteGroups& groups) override;
  void Start() override;
  // Ends the runs, which use the coordinator and the hooks of later phases.
  void Stop();

  const agent::ConfigLoader configs;
  agent::AgentRunManager manager;
  const std::unique_ptr<agent::AgentScheduler> scheduler;  // Null when switched off.
  const Canceller on_duty;
  agent::AgentCoordinator coordinator;
  handler::AgentConfigHandler config_handler;
  handler::AgentRunHandler run_handler{manager, coordinator, configs};
};

}  // namespace loom::corvane::wiring
