#include "corvane/migrate/vector_columns.h"

#include <string>
#include <string_view>

#include "base/log/log.h"

namespace loom::corvane::migrate {
namespace {

// Fixed, whatever dimension is configured for embeddings.
constexpr int kDimensions = 1024;
constexpr int kIndexLists = 100;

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

Result<int64_t> EnsureIndex(const Context& ctx, const db::Database& db, std::string_view table) {
  return db.Exec(ctx, fmt::format("CREATE INDEX IF NOT EXISTS {0}_embedding_idx ON {0} "
                                  "USING ivfflat (embedding vector_cosine_ops) WITH (lists = {1})",
                                  table, kIndexLists));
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
