#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/org/resource/budget_rules.h"
#include "corvane/model/resource_budget.h"

namespace loom::corvane::agent {

// What a model call counts for in a budget, in yuan.
double EstimateCost(int64_t input_tokens, int64_t output_tokens);

// Keeps each project's budget for the model calls of its agents. A project that reaches the
// meltdown band stays stopped until its budget is raised or an administrator overrides it.
// Thread-safe once the hooks are set; they run in the caller's thread, with no lock held.
class ResourceGovernor {
 public:
  using Hook = std::function<void(const Context&, uint64_t project_id, std::string_view reason)>;
  using DegradeHook = std::function<void(const Context&, uint64_t project_id, bool on)>;

  explicit ResourceGovernor(db::Database db) : db_(std::move(db)) {}

  // A check has put the project into meltdown.
  void SetMeltdownHook(Hook hook) { on_meltdown_ = std::move(hook); }
  // A change of its budget has lifted the meltdown.
  void SetRecoverHook(Hook hook) { on_recover_ = std::move(hook); }
  // The project has entered the approval band.
  void SetApprovalHook(Hook hook) { on_approval_ = std::move(hook); }
  // On for as long as it stays in that band.
  void SetDegradeHook(DegradeHook hook) { on_degrade_ = std::move(hook); }

  // To be asked before every model call. Fails open.
  BudgetVerdict CheckBudget(const Context& ctx, uint64_t project_id, std::string_view agent_id);
  // Adds a call's cost to the counters, also when `ctx` has ended. Project 0 has no budget.
  Result<void> RecordConsumption(const Context& ctx, model::ResourceConsumption call);

  Result<model::ResourceBudget> GetBudgetStatus(const Context& ctx, uint64_t project_id);
  Result<void> SetBudget(const Context& ctx, const BudgetInput& input);
  // Suspends meltdowns for `hours`, or for a day when that is not positive. The caller vouches that
  // `admin_id` is an administrator.
  Result<void> OverrideMeltdown(const Context& ctx, uint64_t project_id, std::string_view admin_id,
                                int64_t hours);
  bool ShouldMeltdown(const Context& ctx, uint64_t project_id);

  // Newest first.
  Result<std::vector<model::ResourceConsumption>> ListConsumptions(const Context& ctx,
                                                                   uint64_t project_id,
                                                                   int64_t limit) const;

 private:
  struct Check {
    BudgetVerdict verdict;
    bool triggered_meltdown = false;
  };

  // These take `mutex_`.
  Check RunCheck(const Context& ctx, uint64_t project_id);
  Result<bool> SaveChangeAndRecheck(const Context& ctx, const BudgetInput& input);
  // Returns whether that is news.
  bool NoteApprovalBand(uint64_t project_id, bool inside);

  Result<model::ResourceBudget> LoadOrCreate(const Context& ctx, uint64_t project_id) const;
  void ResetPeriods(const Context& ctx, model::ResourceBudget& budget) const;
  bool IsOverridden(const model::ResourceBudget& budget) const;
  void SwitchDegrade(const Context& ctx, uint64_t project_id, bool on) const;

  const db::Database db_;
  Hook on_meltdown_;
  Hook on_recover_;
  Hook on_approval_;
  DegradeHook on_degrade_;

  std::mutex mutex_;  // Held from the load of a budget to its save.
  std::set<uint64_t> approval_notified_;
};

}  // namespace loom::corvane::agent
