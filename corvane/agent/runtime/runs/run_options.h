#pragma once

#include <cstdint>
#include <string>

namespace loom::corvane::agent {

struct RunOptions {
  std::string agent_id;
  std::string agent_name;
  std::string trigger_mode;    // A model::AgentRunMode.
  std::string trigger_source;  // Free text.
  std::string task_goal;       // The message that opens the conversation.
  std::string event_id;
  std::string config_id;  // Empty: the agent's first configuration.
  std::string task_id;
  std::string model;        // Empty lets the router choose.
  uint64_t project_id = 0;  // Without one the run may only read, and has no budget.
  // Asked for by a caller: its row is weighed against agent.max_disk, and past it the run is
  // refused and not started. Else the run is the engine's own work, whose row counts however full
  // the project is.
  bool requested = false;

  // Empty without a project.
  std::string ProjectText() const { return project_id == 0 ? "" : std::to_string(project_id); }
};

}  // namespace loom::corvane::agent
