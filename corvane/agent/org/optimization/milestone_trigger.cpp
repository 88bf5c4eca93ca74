/*
 * Claims milestones for a finished run's agent and then its skills, and tries a regular
 * optimisation for each successful claim, on the caller's thread. The claim comes before the
 * optimisation, so two runs that end together cannot both start one for the same milestone. A
 * target that finds the optimiser busy goes to pending_, which is worked off after the next
 * optimisation that TryRun gets through.
 */
#include "corvane/agent/org/optimization/milestone_trigger.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/org/org_manager.h"

namespace loom::corvane::agent {
namespace {

bool WasBusy(const Result<model::OptimizationReport>& outcome) {
  return !outcome && outcome.error().Is(kErrOptimizationBusy);
}

}  // namespace

void MilestoneTrigger::CheckAndTrigger(const Context& ctx, const model::AgentRun& run,
                                       const model::OptimizationSettings& settings) {
  std::span<const int64_t> milestones = settings.regular.run_milestones;
  // An empty list stands for the defaults; it does not switch milestones off.
  if (milestones.empty()) milestones = kDefaultRunMilestones;

  const auto total = collector_.GetTotalRunsForAgent(ctx, run.agent_id);
  // Without the agent's count nothing is claimed, and its skills are not checked for this run
  // either.
  if (!log::WarnIfFailed(total, "get total runs for agent failed", {{"agent_id", run.agent_id}})) {
    return;
  }
  OptimizationTarget target{OptimizationTargetType::kAgent, run.agent_id, run.agent_name, *total};
  if (ClaimMilestone(ctx, target, milestones)) {
    log::Info("agent hit run milestone, triggering regular optimization",
              {{"agent_id", target.id},
               {"agent_name", target.name},
               {"milestone", target.milestone},
               {"total_runs", target.total_runs}});
    TryRun(ctx, target);
  }

  const auto bindings = OrgManager(db_).GetAgentSkills(ctx, run.agent_id);
  // The agent's own check is done by now, so a failed lookup costs only the skills.
  if (!bindings) return;
  for (const model::AgentSkill& binding : *bindings) {
    if (IsOneOf(binding.skill_id, settings.excluded_skills)) continue;
    CheckSkill(ctx, binding.skill_id, milestones);
  }
}

void MilestoneTrigger::CheckSkill(const Context& ctx, const std::string& skill_id,
                                  std::span<const int64_t> milestones) {
  const auto total = collector_.GetTotalRunsForSkill(ctx, skill_id);
  const auto skill = SkillVersions(ctx, db_, skill_id).FirstOrNone();
  // Checked before the claim: a count or skill that cannot be read must not use up a milestone,
  // which could not be claimed again.
  if (!total || !skill || !*skill) return;
  OptimizationTarget target{OptimizationTargetType::kSkill, skill_id, (*skill)->name, *total};
  if (!ClaimMilestone(ctx, target, milestones)) return;
  log::Info("skill hit run milestone, triggering regular optimization",
            {{"skill_id", skill_id}, {"skill_name", target.name}, {"milestone", target.milestone}});
  TryRun(ctx, target);
}

bool MilestoneTrigger::ClaimMilestone(const Context& ctx, OptimizationTarget& target,
                                      std::span<const int64_t> milestones) {
  // No claim becomes 0, the value that also makes the optimiser mark a report as manual.
  target.milestone = watermarks_.Claim(ctx, target, milestones).value_or(0);
  return target.milestone > 0;
}

void MilestoneTrigger::TryRun(const Context& ctx, const OptimizationTarget& target) {
  const auto outcome = optimizer_.RunRegular(ctx, target);
  if (WasBusy(outcome)) {
    Enqueue(target);
    log::Info("regular optimization deferred: another optimization running, queued",
              {{"target", target.name}, {"queue_len", pending_.size()}});
    return;
  }
  log::WarnIfFailed(outcome, "regular optimization failed", {{"target", target.name}});
  // Reached after a failure as well: the optimiser has been let go either way, and the waiting
  // targets depend on a call like this one.
  DrainPending(ctx);
}

void MilestoneTrigger::Enqueue(const OptimizationTarget& target) {
  if (pending_.TrySend(target)) return;
  log::Warn("pending regular optimization queue full, dropped",
            {{"target", target.name}, {"cap", kMaxPending}});
}

void MilestoneTrigger::DrainPending(const Context& ctx) {
  while (const auto target = pending_.TryReceive()) {
    const auto outcome = optimizer_.RunRegular(ctx, *target);
    // The target has already left the queue, so it is put back. Going on would most likely meet
    // the same busy optimiser.
    if (WasBusy(outcome)) return Enqueue(*target);
    log::WarnIfFailed(outcome, "queued regular optimization failed", {{"target", target->name}});
  }
}

}  // namespace loom::corvane::agent
