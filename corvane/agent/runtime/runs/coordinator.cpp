/*
 * Tracks, in a map under one lock, which agents are enrolled and whether each is idle, busy or
 * stopped. Start and StartAgent enter agents from their configurations; a run then holds the guard
 * from KeepBusy, whose release goes through SetIdle. StopAgent works the other way and asks the
 * run manager to cancel the current run. Entries are replaced but not removed, and readers get
 * copies.
 */
#include "corvane/agent/runtime/runs/coordinator.h"

#include "base/log/log.h"
#include "corvane/agent/runtime/runs/run_manager.h"

namespace loom::corvane::agent {

Result<void> AgentCoordinator::Start(const Context& ctx) {
  int auto_started = 0;
  int unscoped = 0;
  // A failed load returns here, before an agent is enrolled or the end of ctx is watched.
  for (const auto& config : TRY(configs_.LoadFromDB(ctx), "load configs for coordinator")) {
    // A configuration without a project is counted and skipped even if it has auto_start set.
    if (config.ProjectScope().empty()) {
      ++unscoped;
    } else if (config.auto_start) {
      Enrol(config);
      ++auto_started;
    }
  }
  log::Info("agent coordinator started", {{"auto_started", auto_started}});
  if (unscoped > 0) {
    log::Warn(
        "agent coordinator: 存在未作用域（project_id 为 NULL/空）且已启用的运行配置，"
        "已跳过 auto_start，且它们在事件派单/定时/自启动全链路不参与——"
        "这类存量行在任何项目的「智能体中心 → 运行配置」列表里都不可见，"
        "因此**无法经 UI 查看或删除**（读写删都要求同项目域）；"
        "需要它生效就按项目重建一条配置（运行身份选本项目在册员工），"
        "需要清理则由运维在 DB 侧按 project_id 归位（人工裁决的数据动作）",
        {{"count", unscoped}});
  }
  // The subscription is the last member, so it is destroyed before the map and the mutex that its
  // callback uses.
  on_end_ = ctx.OnDone([this] { MarkAllStopped(); });
  return {};
}

Result<void> AgentCoordinator::StartAgent(const Context& ctx, const std::string& agent_id,
                                          std::string_view project_id) {
  const auto config =
      TRY(configs_.GetByAgentID(ctx, agent_id, project_id), "get config for agent {}", agent_id);
  if (!config.enabled) return Errorf("agent {} is disabled", agent_id);
  Enrol(config);
  log::Info("agent started", {{"agent_id", agent_id}, {"agent_name", config.agent_name}});
  return {};
}

Result<void> AgentCoordinator::StopAgent(const std::string& agent_id) {
  const RunningAgentState before = TRY(GetAgentStatus(agent_id));
  // Works on a copy, so mutex_ is free while the run manager is called; the cancelled run needs it
  // when it ends. A failed stop, as for a run that has just ended, is logged and the agent is
  // still marked as stopped.
  if (!before.current_run.empty()) {
    log::WarnIfFailed(runs_.Stop(before.current_run), "failed to stop current run",
                      {{"run_id", before.current_run}});
  }
  const std::lock_guard lock(mutex_);
  // The entry is there, since GetAgentStatus found it and entries are not erased.
  RunningAgentState& state = agents_.at(agent_id);
  state.status = AgentState::kStopped;
  state.current_run.clear();
  log::Info("agent stopped", {{"agent_id", agent_id}, {"agent_name", state.agent_name}});
  return {};
}

Result<RunningAgentState> AgentCoordinator::GetAgentStatus(const std::string& agent_id) const {
  const std::shared_lock lock(mutex_);
  const auto found = agents_.find(agent_id);
  if (found == agents_.end()) return Errorf("agent {} not found", agent_id);
  return found->second;
}

std::vector<RunningAgentState> AgentCoordinator::ListRunningAgents(
    std::string_view project_id) const {
  const std::shared_lock lock(mutex_);
  std::vector<RunningAgentState> states;
  for (const auto& [id, state] : agents_) {
    if (state.project_id == project_id) states.push_back(state);
  }
  return states;
}

ScopeExit AgentCoordinator::KeepBusy(const std::string& agent_id, const std::string& run_id,
                                     std::string_view project_id) {
  const std::lock_guard lock(mutex_);
  if (const auto found = agents_.find(agent_id); found != agents_.end()) {
    // The guard is empty, because the end of another project's run must not touch this agent
    // either.
    if (!project_id.empty() && project_id != found->second.project_id) return {};
    found->second.status = AgentState::kBusy;
    found->second.current_run = run_id;
  }
  return ScopeExit([this, agent_id, run_id] { SetIdle(agent_id, run_id); });
}

// Replaces a former entry as a whole, so its current_run and last_run are lost.
void AgentCoordinator::Enrol(const model::AgentConfig& config) {
  const std::lock_guard lock(mutex_);
  agents_[config.agent_id] = {.agent_id = config.agent_id,
                              .agent_name = config.agent_name,
                              .status = AgentState::kIdle,
                              .project_id = config.ProjectScope()};
}

void AgentCoordinator::SetIdle(const std::string& agent_id, const std::string& run_id) {
  const std::lock_guard lock(mutex_);
  const auto found = agents_.find(agent_id);
  if (found == agents_.end()) return;
  RunningAgentState& state = found->second;
  // If run B starts before run A has ended, current_run is B and the end of A changes nothing. The
  // end of B then sets the agent to idle.
  if (!state.current_run.empty() && state.current_run != run_id) return;
  state.status = AgentState::kIdle;
  state.current_run.clear();
  state.last_run = clock_.Now();
}

void AgentCoordinator::MarkAllStopped() {
  const std::lock_guard lock(mutex_);
  for (auto& [id, state] : agents_) state.status = AgentState::kStopped;
  log::Info("agent coordinator stopped (context cancelled)");
}

}  // namespace loom::corvane::agent
