#pragma once

#include <functional>
#include <string>

#include "corvane/agent/runtime/cli/kestrix_runner.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/agent/runtime/runs/run_manager.h"
#include "corvane/autoops/rounds/run/round_context.h"
#include "corvane/autoops/rounds/store/round_result.h"
#include "corvane/tools/workspace/work_dirs.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::autoops {

struct RunnerConfig {
  std::string binary_path;  // Of the coding agent.
  tools::WorkDirs work_dirs;
  std::string session_log_dir;
  agent::OtherBuckets other_buckets = agent::OtherBuckets::kPassOver;
  config::ProjectConfinement confinement;
  std::vector<std::string> kestrix_env;  // "NAME=value"
};

// Given where the coding agent will write its logs, before it starts; a failure keeps it from
// starting.
using BeforeAgentStarts = std::function<Result<void>(const agent::SessionLogPlace&)>;

// Does the working part of a round: by the coding agent, as a child process in the project's own
// directory, or by an agent in this process. Thread-safe.
class Runner {
 public:
  Runner(RunnerConfig config, agent::AgentRunManager& runs, ws::Hub& hub, Clock& clock)
      : config_(std::move(config)), runs_(runs), hub_(hub), clock_(clock) {}

  // Blocks until the work ends, its time limit passes or `ctx` ends. `before_start` is asked only
  // for the coding agent.
  RoundResult Execute(const Context& ctx, const RoundContext& round,
                      const BeforeAgentStarts& before_start = {}) const;

 private:
  RoundResult ExecuteLoop(const Context& ctx, const RoundContext& round,
                          const BeforeAgentStarts& before_start) const;
  RoundResult ExecuteAgent(const Context& ctx, const RoundContext& round) const;
  Result<std::string> IsolatedWorkDir(const std::string& project_id) const;
  agent::KestrixResult RunChild(const Context& ctx, const RoundContext& round,
                                const std::string& work_dir) const;
  void AuditWrites(const RoundContext& round, const std::string& work_dir,
                   RoundResult& result) const;

  const RunnerConfig config_;
  agent::AgentRunManager& runs_;
  ws::Hub& hub_;
  Clock& clock_;
};

}  // namespace loom::corvane::autoops
