/*
 * Asks PostgreSQL's catalogue about tables, columns and indexes, and looks after indexes that must
 * be unique. Both index passes rest on InspectIndex: the repair pass drops a non-unique index
 * before the schema is synced, and the verify pass afterwards logs what is still wrong. Neither
 * returns an error; a failure is logged and the loop goes on to the next index.
 */
#include "base/db/postgres/catalog.h"

#include <string>

#include "base/log/log.h"

namespace loom::db {
namespace {

std::string InPublicSchema(std::string_view name) { return "public." + QuoteName(name); }

}  // namespace

bool HasTable(const Context& ctx, const Database& db, std::string_view table) {
  // to_regclass gives NULL, not an error, for an unknown name; an unqualified name is looked up
  // along the search path.
  return db.ScanOne<bool>(ctx, "SELECT to_regclass(?) IS NOT NULL", QuoteName(table))
      .value_or(false);
}

Result<bool> PgColumnExists(const Context& ctx, const Database& db, std::string_view table,
                            std::string_view column) {
  // COUNT gives a row even when nothing matches, so an absent column reads as false.
  return db.ScanOne<bool>(ctx,
                          "SELECT COUNT(*) > 0 FROM information_schema.columns "
                          "WHERE table_name = ? AND column_name = ?",
                          table, column);
}

Result<IndexState> InspectIndex(const Context& ctx, const Database& db, std::string_view index) {
  // A missing index makes to_regclass NULL, which matches no row; hence Scan, whose empty list is
  // told apart from a failed query.
  const auto unique =
      TRY(db.Scan<bool>(ctx, "SELECT indisunique FROM pg_index WHERE indexrelid = to_regclass(?)",
                        InPublicSchema(index)));
  if (unique.empty()) return IndexState::kMissing;
  return unique.front() ? IndexState::kUnique : IndexState::kNotUnique;
}

void RepairNonUniqueIndexes(const Context& ctx, const Database& db,
                            std::span<const std::string_view> indexes) {
  for (const std::string_view index : indexes) {
    const Result<IndexState> state = InspectIndex(ctx, db, index);
    if (!state) {
      log::Warn("failed to inspect index uniqueness, skip repair",
                {{"index", index}, {"error", state.error()}});
      continue;
    }
    // A missing index needs no drop, as the sync builds it.
    if (*state != IndexState::kNotUnique) continue;
    // The name is spliced in quoted, since an identifier cannot be a bound parameter.
    if (const auto dropped = db.Exec(ctx, "DROP INDEX IF EXISTS " + InPublicSchema(index))) {
      log::Warn("检测到同名非唯一索引，已 DROP 交由 AutoMigrate 重建为唯一索引",
                {{"index", index}});
    } else {
      log::Warn("failed to drop non-unique index before AutoMigrate",
                {{"index", index}, {"error", dropped.error()}});
    }
  }
}

void VerifyRequiredUniqueIndexes(const Context& ctx, const Database& db,
                                 std::span<const std::string_view> indexes) {
  for (const std::string_view index : indexes) {
    const Result<IndexState> state = InspectIndex(ctx, db, index);
    if (!state) {
      log::Error("failed to verify unique index after AutoMigrate",
                 {{"index", index}, {"error", state.error()}});
    } else if (*state != IndexState::kUnique) {
      log::Error("索引不是唯一索引，依赖 ON CONFLICT 的写入会报 42P10，请检查迁移",
                 {{"index", index}});
    }
  }
}

}  // namespace loom::db
