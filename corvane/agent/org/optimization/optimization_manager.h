#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "base/cron/scheduler.h"
#include "base/task/task_group.h"
#include "corvane/agent/org/optimization/milestone_trigger.h"
#include "corvane/agent/org/optimization/optimizer.h"

namespace loom::corvane::agent {

// Lets the engine's agents improve from their own statistics. An optimisation starts at a run
// milestone, on the deep schedule or on request; only one that was requested is billed to a
// project. Thread-safe.
class OptimizationManager {
 public:
  // The drafts that it makes count in `rows`.
  OptimizationManager(const db::Database& db, llm::Gateway& llm, ws::Hub& hub, Clock& clock,
                      bool multi_project, const config::RowRoom& rows);

  // Loads the settings and registers the deep schedule, which later changes do not affect.
  void Start();
  // Cancels the milestone work, and waits for a scheduled optimisation to finish.
  void Stop();
  bool running() const { return running_; }
  bool IsOptimizing() const { return optimizer_.IsOptimizing(); }

  // To be called for every run, once its final row is written. Returns at once.
  void OnAgentRunComplete(const model::AgentRun& run);

  // Both block for the model call, or fail with kErrOptimizationBusy.
  Result<model::OptimizationReport> TriggerRegularOptimization(const Context& ctx,
                                                               const std::string& target_id,
                                                               const std::string& target_type);
  Result<model::OptimizationReport> TriggerDeepOptimization(const Context& ctx,
                                                            std::string_view trigger);

  // Over the standard window.
  Result<model::AgentRunStats> GetStatsForAgent(const Context& ctx,
                                                const std::string& agent_id) const;
  Result<model::AgentRunStats> GetStatsForSkill(const Context& ctx,
                                                std::string_view skill_id) const;
  GlobalSummary GetGlobalStats(const Context& ctx) const;

  OptimizationSettingsStore& settings() { return settings_; }
  const OptimizationReports& reports() const { return reports_; }

 private:
  void ScheduleDeep(const std::string& cron_expr);

  const db::Database db_;
  const EventBroadcaster events_;
  const StatsCollector collector_{db_};
  const OptimizationReports reports_;
  OptimizationSettingsStore settings_;
  MilestoneWatermarks watermarks_;
  Optimizer optimizer_;
  MilestoneTrigger milestones_{db_, watermarks_, optimizer_};
  std::atomic<bool> running_ = false;
  cron::Scheduler scheduler_;
  TaskGroup tasks_{"optimization milestones"};
};

}  // namespace loom::corvane::agent
