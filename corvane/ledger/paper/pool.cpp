/*
 * Keeps each project's paper pool as a JSON document in the project's settings. Reads pass through
 * `FindPool`, which decodes the text and fills in defaults. `LoadPaperPool` reads without a lock
 * and falls back on `LockPaperPool` when there is no pool yet. To change a pool, a caller locks
 * it, edits the returned copy and saves that in the same transaction; an edit without a save is
 * lost.
 */
#include "corvane/ledger/paper/pool.h"

#include <algorithm>
#include <optional>

#include "corvane/ledger/paper/amounts.h"
#include "corvane/repository/project_setting.h"

namespace loom::corvane::paper {
namespace {

constexpr double kDefaultCapital = 10000;
constexpr double kDefaultMaxPositionPct = 2;
constexpr int64_t kDefaultMaxDailyOrders = 20;
constexpr double kDefaultDrawdownStopPct = 8;

// Project 7 has the key "paper:pool:7".
repository::ProjectSetting Document(const db::Database& db, uint64_t project_id) {
  return {db, project_id, fmt::format("paper:pool:{}", project_id)};
}

// With defaults in place of what is missing or impossible.
PaperPool Effective(PaperPool pool) {
  // Zero therefore cannot switch a limit off; it brings back the default.
  if (pool.max_position_pct <= 0) pool.max_position_pct = kDefaultMaxPositionPct;
  if (pool.max_daily_orders <= 0) pool.max_daily_orders = kDefaultMaxDailyOrders;
  if (pool.drawdown_stop_pct <= 0) pool.drawdown_stop_pct = kDefaultDrawdownStopPct;
  if (pool.initial <= 0) pool.initial = kDefaultCapital;
  // Zero in both means a pool not yet funded. Zero cash beside some equity is a fully invested
  // pool and stays as it is.
  if (pool.cash == 0 && pool.equity == 0) pool.cash = pool.equity = pool.peak_equity = pool.initial;
  pool.peak_equity = std::max(pool.peak_equity, pool.equity);
  return pool;
}

// No stored pool gives an empty optional, which lets the callers create one; text that does not
// decode is an error and is never replaced by defaults.
Result<std::optional<PaperPool>> FindPool(const Context& ctx, const db::Database& db,
                                          uint64_t project_id) {
  if (project_id == 0) return Error("paper: project_id 不得为 0（模拟盘必须挂在具体项目上）");
  const auto document = Document(db, project_id);
  const auto text = TRY(document.Load(ctx), "paper: load pool");
  if (!text) return std::nullopt;
  auto pool =
      TRY(json::Decode<PaperPool>(*text), "paper: pool json 损坏（key={}）", document.key());
  // The caller's id overrides the one in the text, so a later save returns to the same key.
  pool.project_id = project_id;
  return Effective(std::move(pool));
}

}  // namespace

void PaperPool::RollDay(Time now) {
  std::string today = now.Format(kDatePattern);
  // Any other date restarts the counters, an earlier one included.
  if (today == day_key) return;
  day_key = std::move(today);
  day_orders = 0;
  day_realized_pnl = 0;
}

void PaperPool::AddCash(double amount) { cash = Round4(cash + amount); }

void PaperPool::AddRealized(double amount) { day_realized_pnl = Round4(day_realized_pnl + amount); }

Result<PaperPool> LoadPaperPool(const Context& ctx, const db::Database& db, uint64_t project_id) {
  if (auto pool = TRY(FindPool(ctx, db, project_id))) return *pool;
  return db.Transaction(ctx,
                        [&](const db::Database& tx) { return LockPaperPool(ctx, tx, project_id); });
}

Result<PaperPool> LockPaperPool(const Context& ctx, const db::Database& tx, uint64_t project_id) {
  // The lock comes before the read, so a caller who had to wait sees the pool that the other one
  // stored, not an outdated copy.
  TRY(Document(tx, project_id).Lock(ctx), "paper: load pool");
  if (auto pool = TRY(FindPool(ctx, tx, project_id))) return *pool;
  const PaperPool fresh = Effective({.project_id = project_id});
  TRY(SavePaperPool(ctx, tx, fresh));
  return fresh;
}

Result<void> SavePaperPool(const Context& ctx, const db::Database& tx, const PaperPool& pool) {
  if (pool.project_id == 0) return Error("paper: SavePaperPool 需要带 project_id 的池");
  return Document(tx, pool.project_id).Save(ctx, json::Encode(pool), "paper: save pool");
}

}  // namespace loom::corvane::paper
