#include "corvane/migrate/vector_columns.h"

#include <string>
#include <string_view>

#include "base/json/fields.h"
#include "base/log/log.h"

namespace loom::corvane::migrate {
namespace {

// Fixed, whatever dimension is configured for embeddings.
constexpr int kDimensions = 1024;

Result<void> EnsureColumn(const Context& ctx, const db::Database& db, std::string_view table) {
  const auto types = TRY(db.Scan<std::string>(ctx,
                                              "SELECT data_type FROM information_schema.columns "
                                              "WHERE table_name = ? AND column_name = 'embedding'",
                                              table));
  if (!types.empty() && types.front() == "USER-DEFINED") return {};

  // Together, so that without pgvector an old column is not lost for nothing.
  return db.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    if (!types.empty()) {
      TRY(tx.Exec(ctx, fmt::format("ALTER TABLE {} DROP COLUMN embedding", table)),
          "drop existing {} column", types.front());
    }
    TRY(tx.Exec(ctx,
                fmt::format("ALTER TABLE {} ADD COLUMN embedding vector({})", table, kDimensions)));
    return {};
  });
}

struct IndexFound {
  std::string name;  // as a statement spells it, with its schema where one is needed
  std::string method;
};
JSON_FIELDS(IndexFound, name, method);

// A graph index needs no training, so it keeps its recall as rows arrive into an empty table; the
// list index that earlier versions built here was trained on no rows at all and missed most of
// the nearest chunks. Twice pgvector's default of candidates while building made a graph on which
// searches found more of the true nearest chunks (docs/performance.md), for twice the build time.
constexpr std::string_view kIndexMethod = "hnsw";
constexpr std::string_view kOldIndexMethod = "ivfflat";

std::string CreateIndex(std::string_view table) {
  return fmt::format(
      "CREATE INDEX {0}_embedding_idx ON {0} USING {1} (embedding vector_cosine_ops) "
      "WITH (m = 16, ef_construction = 128)",
      table, kIndexMethod);
}

// Builds the index when the table has none of its name, and rebuilds one of the old kind once. An
// index of any other kind is someone's choice and stays.
Result<void> EnsureIndex(const Context& ctx, const db::Database& db, std::string_view table) {
  const auto found = TRY(db.Scan<IndexFound>(ctx, R"(
      SELECT i.oid::regclass::text AS name, am.amname AS method
      FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid JOIN pg_am am ON am.oid = i.relam
      WHERE x.indrelid = ?::regclass AND i.relname = ?)",
                                             table, fmt::format("{}_embedding_idx", table)));
  if (found.empty()) {
    TRY(db.Exec(ctx, CreateIndex(table)));
    return {};
  }
  if (found.front().method != kOldIndexMethod) return {};
  // In one transaction, so that a build that fails leaves the old index in place.
  log::Info("rebuilding vector index", {{"index", found.front().name}, {"to", kIndexMethod}});
  return db.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.Exec(ctx, fmt::format("DROP INDEX {}", found.front().name)));
    TRY(tx.Exec(ctx, CreateIndex(table)));
    return {};
  });
}

}  // namespace

Result<void> EnsureVectorColumns(const Context& ctx, const db::Database& db) {
  for (const std::string_view table : {"knowledge_chunks", "case_studies"}) {
    TRY(EnsureColumn(ctx, db, table), "{}.embedding", table);
    log::WarnIfFailed(EnsureIndex(ctx, db, table),
                      fmt::format("failed to create vector index on {}.embedding", table));
  }
  return {};
}

}  // namespace loom::corvane::migrate
