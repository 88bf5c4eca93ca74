#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/json/json.h"
#include "corvane/agent/runtime/configs/config_loader.h"

namespace loom::corvane::agent {

class AgentRunManager;

struct AgentState {
  static constexpr auto kIdle = "idle";
  static constexpr auto kBusy = "busy";
  static constexpr auto kStopped = "stopped";
};

struct RunningAgentState {
  std::string agent_id;
  std::string agent_name;
  std::string status;  // An AgentState.
  std::string current_run;
  Time last_run;           // The end of the last run.
  std::string project_id;  // Of its configuration.
};
JSON_FIELDS(RunningAgentState, agent_id, agent_name, status, OMIT_EMPTY(current_run), last_run);

// The roll of the agents on duty and of what each is doing. It lives in memory, and starts no run.
// Thread-safe.
class AgentCoordinator {
 public:
  AgentCoordinator(AgentRunManager& runs, const ConfigLoader& configs, Clock& clock)
      : runs_(runs), configs_(configs), clock_(clock) {}

  // Enrols the agents that start by themselves. All count as stopped once `ctx` ends.
  Result<void> Start(const Context& ctx);

  // Enrols the agent afresh, as idle. With a `project_id`, never by another project's
  // configuration.
  Result<void> StartAgent(const Context& ctx, const std::string& agent_id,
                          std::string_view project_id = {});
  // Also stops its current run.
  Result<void> StopAgent(const std::string& agent_id);

  Result<RunningAgentState> GetAgentStatus(const std::string& agent_id) const;
  // Stopped agents too.
  std::vector<RunningAgentState> ListRunningAgents(std::string_view project_id) const;

  // The agent is busy for as long as the result lives, or a newer run keeps it so. An agent that is
  // not on the roll stays off it, and with a `project_id` another project's agent is left alone.
  ScopeExit KeepBusy(const std::string& agent_id, const std::string& run_id,
                     std::string_view project_id = {});

 private:
  void Enrol(const model::AgentConfig& config);
  void SetIdle(const std::string& agent_id, const std::string& run_id);
  void MarkAllStopped();

  AgentRunManager& runs_;
  const ConfigLoader& configs_;
  Clock& clock_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, RunningAgentState> agents_;
  Subscription on_end_;
};

}  // namespace loom::corvane::agent
