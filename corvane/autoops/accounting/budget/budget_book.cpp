/*
 * Keeps a project's stored budget state in line with its settings and its spend. Load and Recover
 * take the same path: read the stored row, let RefreshSpend replace the figures that can be read,
 * then let PersistTruth save the row and copy the fresh figures to project_config. Standing
 * carries the state along that path with two freshness marks, which decide what may be judged,
 * cleared or written back. Whole rows are saved, so a caller has to hold the project's turn from
 * the read to the save.
 */
#include "corvane/autoops/accounting/budget/budget_book.h"

#include "base/log/log.h"
#include "corvane/autoops/project_config.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::autoops {
namespace {

using model::BudgetState;

// Applies when the state's own percentage is 0 or below.
constexpr double kDefaultWarnPercent = 80;

// Takes the database handle as a parameter so that the same lookup runs on `db_` or inside a
// transaction.
template <typename Record>
auto RowOf(const db::Database& db, const Context& ctx, std::string_view project_id) {
  return ProjectRows{ctx, db, project_id}.Of<Record>();
}

// Writes just the columns whose figure was read this time; a stale one would pass an old value off
// as current. Updating no row is logged but is no error, so the state saved in the same
// transaction still stands.
Result<void> WriteBackProjectConfigUsed(const db::Database& tx, const Context& ctx,
                                        const Standing& standing) {
  const BudgetState& state = standing.state;
  db::Assignments used;
  if (standing.ai_used_fresh) used.push_back({"ai_budget_used", state.ai_used});
  if (standing.total_used_fresh) used.push_back({"budget_used", state.total_used});
  if (used.empty()) {
    log::Warn(
        "budget: 两枚消耗查询均失败，project_config 已用额列本轮不回写"
        "（保留上一落盘值，ISSUE-W4-42 保守口径）",
        {{"project_id", state.project_id}});
    return {};
  }
  const auto rows = TRY(RowOf<model::ProjectConfig>(tx, ctx, state.project_id).Update(used),
                        "回写 project_config 已用额列（ai_budget_used/budget_used）");
  if (rows == 0) {
    std::vector<std::string> columns;
    for (const auto& assignment : used) columns.push_back(assignment.column);
    log::Warn(
        "budget: project_config 已用额回写影响 0 行（该项目配置行缺失或已软删，列仍与真值脱钩）",
        {{"project_id", state.project_id}, {"columns", columns}});
  }
  return {};
}

}  // namespace

// Reaching the budget is enough: 10 spent of 10 is exceeded, 9.99 is not. Unlike the total budget,
// a spend that could not be refreshed is judged by its stored value.
bool Standing::AiExceeded() const {
  return state.ai_budget > 0 && state.ai_used >= state.ai_budget;
}

// The budget is tested first, so an unreadable ledger does not hold up a project that has no total
// budget.
bool Standing::TotalExceeded() const {
  return state.total_budget > 0 && (!total_used_fresh || state.total_used >= state.total_budget);
}

// With the default line, 8 of 10 gives 80 and reaches it. The budget test also guards the division
// against zero.
bool Standing::WarnLineReached() const {
  const double line = state.warn_percent > 0 ? state.warn_percent : kDefaultWarnPercent;
  return state.ai_budget > 0 && state.ai_used / state.ai_budget * 100 >= line;
}

// Fails if the settings, the stored row or the save fails. A failed spend query is no failure: it
// shows in the freshness marks instead.
Result<Standing> BudgetBook::Load(const Context& ctx, std::string_view project_id) {
  const auto config = TRY(LoadProjectConfig(ctx, db_, project_id));
  const auto stored =
      TRY(RowOf<BudgetState>(db_, ctx, project_id).FirstOrNone(), "load budget state");
  Standing standing{stored.value_or(BudgetState{.project_id = std::string(project_id)})};

  BudgetState& state = standing.state;
  state.ai_budget = config.ai_budget;
  state.warn_percent = config.budget_warn_pct;
  state.total_budget = config.budget_total;
  // The row is created before the spend is read, and PersistTruth then saves the same state again
  // with the figures.
  if (!stored) TRY(db_.Create(ctx, state), "init budget state");

  RefreshSpend(ctx, standing, "budget: AI 消耗查询失败，回退上一落盘值（不覆盖已知超支状态）",
               "budget: 总消耗查询失败，按保守方向处置（配置了总预算即视为已超，熔断 fail-close）");
  TRY(PersistTruth(ctx, standing), "persist budget state");
  return standing;
}

// Needs fresh figures to clear anything, as an old one cannot prove that the cause has gone. If
// the settings cannot be read, the flags and budgets stay as stored, but fresh spend is still
// saved.
Result<bool> BudgetBook::Recover(const Context& ctx, std::string_view project_id) {
  const auto stored =
      TRY(RowOf<BudgetState>(db_, ctx, project_id).FirstOrNone(), "load budget state");
  if (!stored) return false;

  Standing standing{*stored};
  BudgetState& state = standing.state;
  RefreshSpend(ctx, standing, "budget: 恢复复核 AI 消耗失败，保持 AI 熔断标记",
               "budget: 恢复复核总消耗失败，保持总预算熔断标记");

  bool recovered = false;
  const auto config = LoadStoredProjectConfig(ctx, db_, project_id);
  if (log::ErrorIfFailed(config, "budget: 恢复复核读取预算失败，保持原预算与全部标记",
                         {{"project_id", project_id}})) {
    state.ai_budget = config->ai_budget;
    state.total_budget = config->budget_total;
    const bool within_ai = standing.ai_used_fresh && !standing.AiExceeded();
    const bool within_total = standing.total_used_fresh && !standing.TotalExceeded();
    // Stricter than clearing a meltdown. With a line of 80, 10 spent of 11 is 90.9%: the AI
    // meltdown goes, while the warning and degrade mode stay.
    recovered = within_ai && within_total && !standing.WarnLineReached();
    if (within_ai) state.ai_meltdown = false;
    if (within_total) state.total_meltdown = false;
    if (recovered) state.warned = state.degrade_mode = false;
    state.meltdown = state.ai_meltdown || state.total_meltdown;
  }
  TRY(PersistTruth(ctx, standing), "reset budget state");
  return recovered;
}

// Leaves `terminated` and the figures alone. Without a stored row there is nothing to clear, which
// counts as success.
Result<void> BudgetBook::ClearFlags(const Context& ctx, std::string_view project_id) {
  auto state = TRY(RowOf<BudgetState>(db_, ctx, project_id).FirstOrNone(),
                   "load budget state for rollback reset");
  if (!state) return {};
  state->warned = state->degrade_mode = false;
  state->meltdown = state->ai_meltdown = state->total_meltdown = false;
  TRY(db_.Save(ctx, *state), "reset budget state after rollback");
  return {};
}

bool BudgetBook::KnownMeltdown(const Context& ctx, std::string_view project_id) const {
  const auto flagged = RowOf<BudgetState>(db_, ctx, project_id)
                           .Where("meltdown OR ai_meltdown OR total_meltdown")
                           .Exists();
  log::ErrorIfFailed(flagged, "budget: 熔断标记兜底查询失败", {{"project_id", project_id}});
  return flagged.value_or(false);
}

// ErrorIfFailed returns true on success, so its answer serves as the freshness mark. On failure
// the stored figure is kept.
void BudgetBook::RefreshSpend(const Context& ctx, Standing& standing, std::string_view ai_failure,
                              std::string_view total_failure) {
  BudgetState& state = standing.state;
  const auto ai = billing_.TotalSpent(ctx, state.project_id);
  standing.ai_used_fresh = log::ErrorIfFailed(ai, ai_failure, {{"project_id", state.project_id}});
  state.ai_used = ai.value_or(state.ai_used);

  const auto total = TotalUsed(ctx, state.project_id);
  standing.total_used_fresh =
      log::ErrorIfFailed(total, total_failure, {{"project_id", state.project_id}});
  state.total_used = total.value_or(state.total_used);
}

// The ledger is keyed by a number. A project id that maps to none has no ledger to sum, so its
// spend is a successful 0, not a failure that would trip TotalExceeded.
Result<double> BudgetBook::TotalUsed(const Context& ctx, std::string_view project_id) {
  if (const ProjectRows rows{ctx, db_, project_id}; rows.LedgerID() != 0) {
    return TRY(rows.Ledger(model::LedgerType::kExpense).Sum("amount"), "query total used");
  }
  if (unattributable_warnings_.Due(project_id)) {
    log::Warn(
        "budget: project_id 非数值，无法映射到 project_ledger(bigint)，"
        "本轮总消耗按 0 计（总预算熔断本轮不生效）",
        {{"project_id", project_id}});
  }
  return 0.0;
}

// One transaction covers both tables, so the state and the copied figures change together.
Result<void> BudgetBook::PersistTruth(const Context& ctx, Standing& standing) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.Save(ctx, standing.state));
    return WriteBackProjectConfigUsed(tx, ctx, standing);
  });
}

}  // namespace loom::corvane::autoops
