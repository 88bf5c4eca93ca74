/*
 * Charges the cost of calls to each project's stored budget, judges that budget and latches a
 * meltdown until an override or a sufficient top-up lifts it. Every change of a budget is a load,
 * a change and a save under mutex_, so that two callers cannot lose each other's sums. The hooks
 * run after the lock is released, which lets them take time without blocking other projects'
 * checks. The private helpers that load a budget or reset its periods take no lock and rely on
 * their caller to hold it.
 */
#include "corvane/agent/org/resource/resource_governor.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "base/log/log.h"
#include "corvane/agent/org/list_limit.h"

namespace loom::corvane::agent {
namespace {

using model::ResourceAction, model::ResourceBudget, model::ResourceConsumption;

constexpr double kYuanPerThousandInputTokens = 0.001;
constexpr double kYuanPerThousandOutputTokens = 0.002;
constexpr int64_t kDefaultOverrideHours = 24;
// A century: a much longer window would overflow a Duration and end in the past.
constexpr int64_t kMaxOverrideHours = 876'000;

// Leaves meltdown_at and the override fields as they are.
void ClearMeltdown(ResourceBudget& budget) {
  budget.is_meltdown = false;
  budget.meltdown_reason.clear();
}

}  // namespace

// For example, 2000 input and 500 output tokens cost 2 * 0.001 + 0.5 * 0.002 = 0.003 yuan.
double EstimateCost(int64_t input_tokens, int64_t output_tokens) {
  return static_cast<double>(input_tokens) / 1000 * kYuanPerThousandInputTokens +
         static_cast<double>(output_tokens) / 1000 * kYuanPerThousandOutputTokens;
}

BudgetVerdict ResourceGovernor::CheckBudget(const Context& ctx, uint64_t project_id,
                                            std::string_view agent_id) {
  const auto [verdict, triggered_meltdown] = RunCheck(ctx, project_id);
  // A change of state is announced only once, so its hooks must not end with the run that met it.
  const Context lasting = ctx.Detached();
  const bool needs_approval = verdict.action == ResourceAction::kRequestHumanApproval;
  // True just on entering or leaving the band, so repeated checks inside it stay quiet. Each
  // verdict other than approval leaves it, a meltdown included: a project going from 92% to 96%
  // has its degradation switched off and is then stopped.
  if (NoteApprovalBand(project_id, needs_approval)) {
    if (needs_approval) {
      log::Warn("resource governor: approval threshold reached (first time)",
                {{"project_id", project_id}, {"agent_id", agent_id}, {"reason", verdict.message}});
      if (on_approval_) on_approval_(lasting, project_id, verdict.message);
    }
    SwitchDegrade(lasting, project_id, needs_approval);
  }
  // Set by the one check that latches the meltdown; later checks return the stop without calling
  // the hook again.
  if (triggered_meltdown && on_meltdown_) on_meltdown_(lasting, project_id, verdict.message);
  return verdict;
}

Result<void> ResourceGovernor::RecordConsumption(const Context& ctx, ResourceConsumption call) {
  // Zero stands for no project: nothing is charged or recorded.
  if (call.project_id == 0) return {};
  // Detached, so that a call is still charged when its run has been cancelled.
  const Context lasting = ctx.Detached();
  const std::lock_guard lock(mutex_);
  ResourceBudget budget = TRY(LoadOrCreate(lasting, call.project_id), "load budget");
  // Must precede the additions: the first cost of a new day would otherwise join yesterday's
  // counter and be wiped by the next reset.
  ResetElapsedPeriods(budget, db_.Now());
  budget.current_daily_cost += call.cost;
  budget.current_weekly_cost += call.cost;
  budget.current_monthly_cost += call.cost;
  budget.total_cost += call.cost;
  TRY(db_.Save(lasting, budget), "save budget");

  // The counters are already saved and decide the verdicts, so a lost record is logged and the
  // call still succeeds.
  log::ErrorIfFailed(db_.Create(lasting, call),
                     "resource governor: save consumption record failed");
  log::Debug("resource governor: consumption recorded",
             {{"project_id", call.project_id},
              {"agent_id", call.agent_id},
              {"cost", call.cost},
              {"daily_total", budget.current_daily_cost}});
  return {};
}

// A read that may write: it creates a missing budget and saves any counters it resets.
Result<ResourceBudget> ResourceGovernor::GetBudgetStatus(const Context& ctx, uint64_t project_id) {
  const std::lock_guard lock(mutex_);
  ResourceBudget budget = TRY(LoadOrCreate(ctx, project_id));
  ResetPeriods(ctx, budget);
  return budget;
}

Result<void> ResourceGovernor::SetBudget(const Context& ctx, const BudgetInput& input) {
  // The lock is released when this returns, before the hook runs.
  const bool recovered = TRY(SaveChangeAndRecheck(ctx, input));
  if (recovered && on_recover_) {
    on_recover_(ctx.Detached(), input.project_id,
                fmt::format("项目 {} 预算已补充，按当前消耗复核已跌破熔断阈值，熔断解除",
                            input.project_id));
  }
  return {};
}

Result<void> ResourceGovernor::OverrideMeltdown(const Context& ctx, uint64_t project_id,
                                                std::string_view admin_id, int64_t hours) {
  // Zero or less gives 24 hours; more than the maximum is cut down to it.
  hours = hours > 0 ? std::min(hours, kMaxOverrideHours) : kDefaultOverrideHours;
  const std::lock_guard lock(mutex_);
  ResourceBudget budget = TRY(LoadOrCreate(ctx, project_id), "load budget");
  budget.meltdown_override_until = db_.Now() + std::chrono::hours(hours);
  budget.meltdown_overridden_by = admin_id;
  // The latch is lifted along with opening the window. Once the window is over, a check that still
  // finds the spending too high latches a new meltdown and announces it.
  ClearMeltdown(budget);
  TRY(db_.Save(ctx, budget), "save budget");
  log::Info("resource governor: meltdown overridden",
            {{"project_id", project_id}, {"admin_id", admin_id}, {"hours", hours}});
  return {};
}

// Reads the latch without judging the counters: a budget past its threshold gives false until a
// check has latched it. A failed load gives false too.
bool ResourceGovernor::ShouldMeltdown(const Context& ctx, uint64_t project_id) {
  const std::lock_guard lock(mutex_);
  const auto budget = LoadOrCreate(ctx, project_id);
  return budget && budget->enabled && budget->is_meltdown && !IsOverridden(*budget);
}

Result<std::vector<ResourceConsumption>> ResourceGovernor::ListConsumptions(const Context& ctx,
                                                                            uint64_t project_id,
                                                                            int64_t limit) const {
  const auto calls = db_.From<ResourceConsumption>(ctx).Where("project_id = ?", project_id);
  // The id settles the order of calls recorded at the same moment.
  return TRY(calls.Order("created_at DESC, id DESC").Limit(ListLimit(limit)).Find(),
             "list consumptions");
}

ResourceGovernor::Check ResourceGovernor::RunCheck(const Context& ctx, uint64_t project_id) {
  const std::lock_guard lock(mutex_);
  auto loaded = LoadOrCreate(ctx, project_id);
  log::ErrorIfFailed(loaded, "resource governor: load budget failed, fail-open (allow this check)",
                     {{"project_id", project_id}});
  // An empty Check carries the default verdict, kContinue.
  if (!loaded || !loaded->enabled) return {};
  ResourceBudget& budget = *loaded;
  ResetPeriods(ctx, budget);

  // Tested before the bands, so the latch outlasts its cause: a new day zeroes the daily counter
  // but does not end the meltdown.
  if (budget.is_meltdown) {
    if (IsOverridden(budget)) return {};
    // The window has run out. Its traces are cleared once, and the meltdown stands.
    if (budget.meltdown_override_until) {
      budget.meltdown_override_until.reset();
      budget.meltdown_overridden_by.clear();
      std::ignore = db_.Save(ctx, budget);
    }
    return {.verdict = {ResourceAction::kMeltdownStop,
                        fmt::format("项目 {} 预算已熔断，请联系管理员解除", project_id)}};
  }

  const BudgetVerdict verdict = EvaluateTiers(budget);
  if (!verdict.MustStop()) return {.verdict = verdict};
  // While the window is open, a budget past its threshold yields kContinue and latches nothing.
  if (IsOverridden(budget)) return {};
  budget.is_meltdown = true;
  budget.meltdown_at = db_.Now();
  budget.meltdown_reason = verdict.message;
  std::ignore = db_.Save(ctx.Detached(), budget);  // Unsaved, the next check triggers it again.
  log::Warn("resource governor: MELTDOWN TRIGGERED",
            {{"project_id", project_id}, {"reason", verdict.message}});
  return {.verdict = verdict, .triggered_meltdown = true};
}

Result<bool> ResourceGovernor::SaveChangeAndRecheck(const Context& ctx, const BudgetInput& input) {
  const std::lock_guard lock(mutex_);
  const ResourceBudget stored = TRY(LoadOrCreate(ctx, input.project_id), "load budget");
  ResourceBudget budget = TRY(ChangedBudget(stored, input));
  // Done before the recheck, so that spending from a finished period cannot keep the meltdown
  // alive.
  ResetElapsedPeriods(budget, db_.Now());
  // With 9.6 spent today and a meltdown at 95%, raising the daily cap from 10 to 20 gives 48% and
  // recovers, if no other period is over. Raising it to 10.1 gives about 95.05%, and the meltdown
  // stays.
  const bool recovered = budget.is_meltdown && !EvaluateTiers(budget).MustStop();
  if (recovered) {
    ClearMeltdown(budget);
    log::Info("resource governor: meltdown cleared after top-up (recheck below threshold)",
              {{"project_id", input.project_id}});
  }
  // A failed save returns its error instead of `recovered`, so no recovery is announced that was
  // not stored.
  TRY(db_.Save(ctx, budget));
  return recovered;
}

bool ResourceGovernor::NoteApprovalBand(uint64_t project_id, bool inside) {
  const std::lock_guard lock(mutex_);
  // Both sides report whether the set changed: insert when the id was new, erase when it was
  // there. The set lives in this object, so a new governor announces the band afresh.
  return inside ? approval_notified_.insert(project_id).second
                : approval_notified_.erase(project_id) > 0;
}

Result<ResourceBudget> ResourceGovernor::LoadOrCreate(const Context& ctx,
                                                      uint64_t project_id) const {
  const Time now = db_.Now();
  // The row to create if there is none. Its resets are dated now, so a new budget starts in the
  // current periods.
  ResourceBudget budget{.project_id = project_id,
                        .last_daily_reset = now,
                        .last_weekly_reset = now,
                        .last_monthly_reset = now};
  TRY(db_.From<ResourceBudget>(ctx).Where("project_id = ?", project_id).FirstOrCreate(budget));
  return budget;
}

void ResourceGovernor::ResetPeriods(const Context& ctx, ResourceBudget& budget) const {
  // Nothing is written unless a period has ended. After a failed save the caller still works with
  // the zeroed counters, and the next load finds the old dates and resets again.
  if (!ResetElapsedPeriods(budget, db_.Now())) return;
  log::ErrorIfFailed(db_.Save(ctx, budget), "resource governor: reset cycles failed",
                     {{"project_id", budget.project_id}});
}

bool ResourceGovernor::IsOverridden(const ResourceBudget& budget) const {
  // The end is exclusive: at that very moment the override no longer holds.
  return budget.meltdown_override_until && db_.Now() < *budget.meltdown_override_until;
}

void ResourceGovernor::SwitchDegrade(const Context& ctx, uint64_t project_id, bool on) const {
  // A missing hook is worth a warning when degradation is wanted, not when it ends.
  if (on_degrade_) {
    on_degrade_(ctx, project_id, on);
  } else if (on) {
    log::Warn(
        "resource governor: degrade hook not injected, approval-band cost degradation ineffective");
  }
  log::Info("resource governor: project cost degradation toggled",
            {{"project_id", project_id}, {"on", on}});
}

}  // namespace loom::corvane::agent
