#include "corvane/repository/vector_search.h"

namespace loom::corvane::repository {

std::string VectorText(std::span<const float> vector) {
  std::string text = "[";
  for (const float component : vector) {
    if (text.size() > 1) text += ',';
    text += fmt::format("{:.6f}", component);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
  }
  return text + ']';
}

db::Sql VectorValue(std::span<const float> vector) {
  return db::Expr("?::vector", VectorText(vector));
}

Result<db::Rows> FetchNearest(const Context& ctx, const db::Database& db, const db::Sql& query) {
  return db.Transaction(ctx, [&](const db::Database& tx) -> Result<db::Rows> {
    // The indexes were built on empty tables, so their 100 lists say nothing about where a row's
    // neighbours lie: all of them must be read.
    TRY(tx.Exec(ctx, "SET LOCAL ivfflat.probes = 100"));
    return tx.Fetch(ctx, query);
  });
}

}  // namespace loom::corvane::repository
