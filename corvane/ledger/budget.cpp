/*
 * Keeps each project's budget as a JSON document in its settings and rates the recorded expenses
 * against it. Saving and loading both fill in missing thresholds, so the status is worked out with
 * both set. The status is computed anew from the expense total on each request and is not stored.
 */
#include "corvane/ledger/budget.h"

#include "corvane/ledger/entry_book.h"
#include "corvane/repository/project_setting.h"

namespace loom::corvane::ledger {
namespace {

constexpr double kDefaultWarnThreshold = 80;
constexpr double kDefaultCriticalThreshold = 95;

repository::ProjectSetting BudgetSetting(const db::Database& db, uint64_t project_id) {
  // Project 7 has its document under `budget:7`.
  return {db, project_id, fmt::format("budget:{}", project_id)};
}

LocalBudget WithDefaults(LocalBudget budget) {
  // Zero means not set, so a threshold of 0 cannot be chosen.
  if (budget.warn_threshold == 0) budget.warn_threshold = kDefaultWarnThreshold;
  if (budget.critical_threshold == 0) budget.critical_threshold = kDefaultCriticalThreshold;
  return budget;
}

Result<LocalBudget> GetLocalBudget(const Context& ctx, const db::Database& db,
                                   uint64_t project_id) {
  const auto document = TRY(BudgetSetting(db, project_id).Load(ctx));
  // A project without a document gets a total of 0, which counts as no budget and leads to the
  // level `ok`.
  if (!document) return WithDefaults({.project_id = project_id});
  return WithDefaults(TRY(json::Decode<LocalBudget>(*document)));
}

const char* LevelOf(const LocalBudget& budget, double used_pct) {
  if (budget.total <= 0) return AlertLevel::kOk;
  // Levels are tested from the highest down. With thresholds 80 and 95, 85 percent is a warning,
  // 95 is critical, and 100 is exhausted whatever the thresholds are.
  if (used_pct >= 100) return AlertLevel::kExhausted;
  if (used_pct >= budget.critical_threshold) return AlertLevel::kCritical;
  return used_pct >= budget.warn_threshold ? AlertLevel::kWarning : AlertLevel::kOk;
}

}  // namespace

Result<LocalBudget> SaveLocalBudget(const Context& ctx, const db::Database& db,
                                    LocalBudget budget) {
  // Filled in before saving, so the stored document holds the actual numbers, not zeros.
  budget = WithDefaults(budget);
  TRY(BudgetSetting(db, budget.project_id).Save(ctx, json::Encode(budget)));
  return budget;
}

Result<BudgetStatus> GetBudgetStatus(const Context& ctx, const db::Database& db,
                                     uint64_t project_id) {
  const double used = TRY(EntryBook(db).Total(ctx, {project_id}, model::LedgerType::kExpense));
  const LocalBudget budget = TRY(GetLocalBudget(ctx, db, project_id));
  // Guards the division when there is no budget. Spending 120 of 100 gives 120 percent and -20
  // remaining.
  const double used_pct = budget.total > 0 ? used / budget.total * 100 : 0;
  return BudgetStatus{.project_id = project_id,
                      .total_budget = budget.total,
                      .used_amount = used,
                      .remaining = budget.total - used,
                      .used_pct = used_pct,
                      .alert_level = LevelOf(budget, used_pct),
                      .budget = budget};
}

}  // namespace loom::corvane::ledger
