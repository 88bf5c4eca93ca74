/*
 * Joins the parts of the optimisation and gives them three ways in: finished runs, the cron
 * schedule and direct requests. All three end in the one optimizer_, which takes one job at a
 * time. Finished runs are checked in tasks_, so that whoever reports them is not held up, while a
 * request runs on the caller's thread and context. Start belongs before the first reported run,
 * because it loads the marks that claims build on.
 */
#include "corvane/agent/org/optimization/optimization_manager.h"

#include <tuple>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::agent {
namespace {

// Used on both automatic paths, so that work nobody asked for is charged to no project. Requests
// keep the caller's context, and with it the project.
Context OnNobodysBehalf(const Context& ctx) {
  return ctx.With(llm::Attribution{.source = "background_task", .missing_reason = "platform_wide"});
}

}  // namespace

// milestones_ keeps references to watermarks_ and optimizer_, so both must stay declared before it
// in the class. That order, not the order of this list, decides construction and, reversed,
// destruction.
OptimizationManager::OptimizationManager(const db::Database& db, llm::Gateway& llm, ws::Hub& hub,
                                         Clock& clock, bool multi_project,
                                         const config::RowRoom& rows)
    : db_(db),
      events_(hub, clock),
      reports_(db_, events_, rows),
      settings_(db, multi_project, rows),
      watermarks_(db, multi_project),
      optimizer_(db, {llm, clock}, events_, settings_, rows),
      scheduler_("deep optimization", clock) {}

void OptimizationManager::Start() {
  // A failed load does not keep the manager from starting; the deep schedule below is then read
  // from the defaults.
  log::WarnIfFailed(settings_.LoadSettings(tasks_.context()),
                    "load optimization settings failed, using defaults");
  watermarks_.Load(tasks_.context());
  const model::DeepOptimizationConfig deep = settings_.GetSettings().deep;
  if (deep.enabled && !deep.cron_expr.empty()) ScheduleDeep(deep.cron_expr);
  running_ = true;
  log::Info("optimization manager started");
}

void OptimizationManager::Stop() {
  tasks_.Stop();
  scheduler_.Stop();
  running_ = false;
  log::Info("optimization manager stopped");
}

void OptimizationManager::OnAgentRunComplete(const model::AgentRun& run) {
  const model::OptimizationSettings settings = settings_.GetSettings();
  // An excluded agent ends here, so its runs do not lead to a check of its skills either.
  if (!settings.regular.enabled || IsOneOf(run.agent_id, settings.excluded_agents)) return;
  // The run and the settings are copied, because the task may still be working when this function
  // and the caller's run are gone.
  tasks_.Spawn([this, run, settings](const Context& ctx) {
    milestones_.CheckAndTrigger(OnNobodysBehalf(ctx), run, settings);
  });
}

Result<model::OptimizationReport> OptimizationManager::TriggerRegularOptimization(
    const Context& ctx, const std::string& target_id, const std::string& target_type) {
  // The milestone stays 0, which marks the report as manual. Any type other than agent is looked
  // up as a skill. A failed count becomes 0 and the request goes on.
  OptimizationTarget target{.type = target_type, .id = target_id};
  if (target_type == OptimizationTargetType::kAgent) {
    target.name = collector_.AgentName(ctx, target_id);
    target.total_runs = collector_.GetTotalRunsForAgent(ctx, target_id).value_or(0);
  } else {
    const auto skill = db_.From<model::Skill>(ctx).Where("skill_id = ?", target_id).FirstOrNone();
    if (skill && *skill) target.name = (*skill)->name;
    target.total_runs = collector_.GetTotalRunsForSkill(ctx, target_id).value_or(0);
  }
  return optimizer_.RunRegular(ctx, target);
}

Result<model::OptimizationReport> OptimizationManager::TriggerDeepOptimization(
    const Context& ctx, std::string_view trigger) {
  return optimizer_.RunDeep(ctx, trigger);
}

Result<model::AgentRunStats> OptimizationManager::GetStatsForAgent(
    const Context& ctx, const std::string& agent_id) const {
  return collector_.CollectAgentStats(
      ctx,
      {.agent_id = agent_id, .window = LastDays(db_.Now()), .window_type = WindowType::kQuery});
}

Result<model::AgentRunStats> OptimizationManager::GetStatsForSkill(
    const Context& ctx, std::string_view skill_id) const {
  return collector_.CollectSkillStats(ctx, skill_id, LastDays(db_.Now()));
}

GlobalSummary OptimizationManager::GetGlobalStats(const Context& ctx) const {
  return collector_.GetGlobalSummary(ctx, LastDays(db_.Now()));
}

void OptimizationManager::ScheduleDeep(const std::string& cron_expr) {
  const auto added = scheduler_.Add(cron_expr, [this](const Context& ctx) {
    // Detached, so that cancelling the scheduler's context does not break off an optimisation
    // under way. The outcome is dropped: when the optimiser is busy, this round is skipped, not
    // queued as a milestone would be.
    std::ignore =
        optimizer_.RunDeep(OnNobodysBehalf(ctx.Detached()), OptimizationTrigger::kScheduled);
  });
  // An expression that cannot be registered is logged and leaves the manager without a deep
  // schedule; milestones and requests still work.
  if (log::ErrorIfFailed(added, "register deep optimization cron failed",
                         {{"cron_expr", cron_expr}})) {
    log::Info("deep optimization scheduler started", {{"cron_expr", cron_expr}});
  }
}

}  // namespace loom::corvane::agent
