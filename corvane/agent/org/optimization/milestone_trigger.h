#pragma once

#include <cstdint>
#include <span>

#include "base/task/queue.h"
#include "corvane/agent/org/optimization/milestone_watermarks.h"
#include "corvane/agent/org/optimization/optimizer.h"

namespace loom::corvane::agent {

// Optimises an agent, or a skill, when its finished runs reach a milestone. A milestone is used up
// even if that fails. One that finds the optimiser busy waits, in memory, for the end of the next
// optimisation that is started here. Thread-safe.
class MilestoneTrigger {
 public:
  MilestoneTrigger(const db::Database& db, MilestoneWatermarks& watermarks, Optimizer& optimizer)
      : db_(db), collector_(db), watermarks_(watermarks), optimizer_(optimizer) {}

  // Checks the run's agent and then its skills. Blocks for the optimisations that fall due.
  void CheckAndTrigger(const Context& ctx, const model::AgentRun& run,
                       const model::OptimizationSettings& settings);

 private:
  static constexpr size_t kMaxPending = 16;

  void CheckSkill(const Context& ctx, const std::string& skill_id,
                  std::span<const int64_t> milestones);
  // Fills in the milestone, if the target has reached a new one.
  bool ClaimMilestone(const Context& ctx, OptimizationTarget& target,
                      std::span<const int64_t> milestones);
  void TryRun(const Context& ctx, const OptimizationTarget& target);
  void Enqueue(const OptimizationTarget& target);
  void DrainPending(const Context& ctx);

  const db::Database db_;
  const StatsCollector collector_;
  MilestoneWatermarks& watermarks_;
  Optimizer& optimizer_;
  Queue<OptimizationTarget> pending_{kMaxPending};
};

}  // namespace loom::corvane::agent
