/*
 * Brings renamed columns under their current name without losing values. For each entry of a fixed
 * table it asks the catalogue which of the two columns exist: the old one alone is renamed, both
 * together are merged, and without the old one nothing is done. A finished entry is therefore
 * skipped on the next run. The first failing statement ends the run with its error.
 */
#include "corvane/migrate/legacy_columns.h"

#include <string_view>

#include "base/db/postgres/catalog.h"
#include "base/log/log.h"

namespace loom::corvane::migrate {
namespace {

struct LegacyColumn {
  std::string_view table;
  std::string_view legacy;
  std::string_view current;
  // The value that Merge takes to mean that nobody has set the current column. It must match the
  // default that the column was created with.
  int current_default;
};

constexpr LegacyColumn kLegacyColumns[] = {
    {"project_config", "json_l_poll_interval_sec", "jsonl_poll_interval_sec", 20},
    {"share_configs", "rate_limit_pm", "rate_limit_per_min", 10},
};

Result<void> Rename(const Context& ctx, const db::Database& db, const LegacyColumn& column) {
  const auto& [table, legacy, current, current_default] = column;
  TRY(db.Exec(ctx, fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {}", table, legacy, current)),
      "rename {}.{}", table, legacy);
  log::Warn("ISSUE-W4-31：历史拆名列已改名收敛为逻辑列名（改名非新增，存量值零丢失）",
            {{"table", table}, {"from", legacy}, {"to", current}});
  return {};
}

// The legacy value wins only where nobody has set the current one.
Result<void> Merge(const Context& ctx, const db::Database& db, const LegacyColumn& column) {
  const auto& [table, legacy, current, current_default] = column;
  // With a default of 10, a legacy 30 replaces a current 10 or NULL, while a current 25 stays and
  // becomes a conflict below.
  TRY(db.Exec(
          ctx,
          fmt::format("UPDATE {0} SET {2} = {1} WHERE {1} IS NOT NULL AND ({2} IS NULL OR {2} = ?)",
                      table, legacy, current),
          current_default),
      "backfill {}.{}", table, current);

  // A comparison with NULL isn't true, so rows without a legacy value aren't counted and don't
  // keep the old column alive.
  const auto conflicts = TRY(db.ScanOne<int64_t>(
      ctx, fmt::format("SELECT COUNT(*) FROM {} WHERE {} <> {}", table, legacy, current)));
  // A conflict isn't a failure: the migration goes on, and the error is logged again on each run
  // until the values agree or the old column is gone.
  if (conflicts > 0) {
    log::Error(fmt::format("ISSUE-W4-31：新旧两列存在无法判定的分歧值，保留两列不删旧列，"
                           "请人工核对后再 DROP {}",
                           legacy),
               {{"table", table}, {"conflict_rows", conflicts}});
    return {};
  }

  // Reached only when no row disagrees, so the drop loses no value.
  TRY(db.Exec(ctx, fmt::format("ALTER TABLE {} DROP COLUMN {}", table, legacy)),
      "drop legacy {}.{}", table, legacy);
  log::Warn("ISSUE-W4-31：两列并存已收敛（值回填到逻辑列名，孤儿旧列已 DROP）",
            {{"table", table}, {"dropped", legacy}});
  return {};
}

}  // namespace

Result<void> RenameLegacyColumns(const Context& ctx, const db::Database& db) {
  for (const LegacyColumn& column : kLegacyColumns) {
    // A table that doesn't exist yet has no old column to move.
    if (!db::HasTable(ctx, db, column.table)) continue;
    if (!TRY(db::PgColumnExists(ctx, db, column.table, column.legacy))) continue;
    const bool both = TRY(db::PgColumnExists(ctx, db, column.table, column.current));
    TRY(both ? Merge(ctx, db, column) : Rename(ctx, db, column));
  }
  return {};
}

}  // namespace loom::corvane::migrate
