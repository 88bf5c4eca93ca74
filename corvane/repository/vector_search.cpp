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

Result<db::Rows> FetchNearest(const Context& ctx, const db::Database& db, std::string_view columns,
                              const db::Sql& nearest, const db::Sql& scope, int64_t exact_most) {
  // The scan below may hand out a candidate after a nearer one, so the few rows are put in order
  // here. The planner takes the inner order for granted; a key of another form makes it sort.
  const db::Sql query =
      db::Expr(fmt::format("SELECT {} FROM (?) nearest ORDER BY distance + 0", columns), nearest);
  return db.Transaction(ctx, [&](const db::Database& tx) -> Result<db::Rows> {
    // All of them are local to the transaction, so that no pooled connection keeps them.
    //  - The graph index gives its candidates nearest first. When the scope of the query rejects
    //    them, the iterative scan goes on to further ones instead of ending short of the limit. In
    //    strict order it would drop those that it finds nearer than one already given, and with
    //    them some of the nearest chunks of a small scope.
    //  - The number of candidates it keeps at hand decides the recall: this one gave a recall@5
    //    above 0.95 on 200,000 clustered chunks, scoped or not (docs/performance.md).
    //  - The planner prices a distance like a comparison of two numbers, while one over 1,024
    //    dimensions read out of line costs far more, and it prices the index's pages as if each
    //    were read from disk. At its defaults it read every chunk of a scope that held a
    //    fifth of 200,000 (over 300 ms) rather than the index (8 ms); at these prices it takes the
    //    index for a scope of 2,000 chunks or more and still reads a few hundred whole.
    TRY(tx.Exec(ctx,
                "SELECT set_config('hnsw.iterative_scan', 'relaxed_order', true), "
                "set_config('hnsw.ef_search', '200', true), "
                "set_config('cpu_operator_cost', '0.25', true), "
                "set_config('random_page_cost', '1.1', true)"));
    //  - The graph gives no bound on how far a scan must go before it meets the scope's rows: for
    //    a base of 4,000 chunks on topics of their own, beside 36,000 on the query's, it handed
    //    out the first of them that it came across, a third of the nearest, after up to 225 ms.
    //    Reading a scope of a few thousand rows whole is exact and costs a few tens of ms, so one
    //    of them is read whole; they are counted only as far as that bound.
    const auto rows = TRY(
        tx.ScanOne<int64_t>(ctx, "SELECT count(*) FROM (? LIMIT ?) scope", scope, exact_most + 1));
    if (rows <= exact_most) TRY(tx.Exec(ctx, "SELECT set_config('enable_indexscan', 'off', true)"));
    return tx.Fetch(ctx, query);
  });
}

}  // namespace loom::corvane::repository
