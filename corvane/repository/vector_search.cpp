#include "corvane/repository/vector_search.h"

#include <algorithm>
#include <optional>

#include "base/json/fields.h"
#include "base/json/json.h"

namespace loom::corvane::repository {
namespace {

// The most candidates that one scan of the graph index visits before it ends (hnsw.max_scan_tuples,
// set below). Visiting one costs about what comparing the query with one row of a scope read whole
// costs: a scan that walked that far took 68 to 85 ms, reading 20,000 chunks whole 62 to 72 ms
// (docs/performance.md). So a scope of no more rows is read whole for no more than the longest
// scan.
constexpr int64_t kIndexVisitsMost = 20'000;

// A scope of at most this share of the indexed rows is read whole up to kIndexVisitsMost rows.
constexpr int64_t kSmallShareDivisor = 4;

// How far above the bound the planner's count of a scope may be for the scope to be counted to it.
// Its estimate is not exact: without this slack, a base of 20,000 chunks, the bound itself, went
// through the index in one of two runs.
constexpr double kEstimateSlack = 1.25;

// The rows that the planner expects `scope` to give. The bases of a search are named by id, so
// this comes from the statistics of each base's chunks.
Result<int64_t> ExpectedRows(const Context& ctx, const db::Database& tx, const db::Sql& scope) {
  const std::string plan = TRY(tx.ScanOne<std::string>(ctx, "EXPLAIN (FORMAT JSON) ?", scope));
  return static_cast<int64_t>(Json::ParseOrNull(plan)[0]["Plan"]["Plan Rows"].Double());
}

// What the statistics of a table last counted, and how many of its rows were written since.
struct TableStatistics {
  int64_t rows = 0;      // 0 when they never have
  int64_t changed = 0;   // rows inserted, updated or deleted since then
  std::string settings;  // what the search runs with, as the database took it
};
JSON_FIELDS(TableStatistics, rows, changed, settings);

// Sets what the search runs with for the rest of the transaction (see FetchNearest) and reads
// the statistics of `table`, in one round trip.
Result<TableStatistics> TuneAndReadStatistics(const Context& ctx, const db::Database& tx,
                                              std::string_view table) {
  return tx.ScanOne<TableStatistics>(
      ctx,
      fmt::format("SELECT concat_ws(', ', "
                  "set_config('hnsw.iterative_scan', 'relaxed_order', true), "
                  "set_config('hnsw.ef_search', '200', true), "
                  "set_config('hnsw.max_scan_tuples', '{}', true), "
                  "set_config('cpu_operator_cost', '0.25', true), "
                  "set_config('random_page_cost', '1.1', true)) AS settings, "
                  "GREATEST(reltuples, 0)::bigint AS rows, "
                  "COALESCE(pg_stat_get_mod_since_analyze(oid), 0) AS changed "
                  "FROM pg_class WHERE oid = CAST(? AS regclass)",
                  kIndexVisitsMost),
      table);
}

}  // namespace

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

Result<db::Rows> FetchNearest(const Context& ctx, const db::Database& db,
                              const NearestSearch& search) {
  // The scan below may hand out a candidate after a nearer one, so the few rows are put in order
  // here. The planner takes the inner order for granted; a key of another form makes it sort.
  const auto nearest = [&](bool whole) {
    // A distance of another form than the one that the index orders by keeps the index out of a
    // scope read whole, with no setting to send for it.
    const db::Sql distance = whole ? db::Expr("(?) + 0", search.distance) : search.distance;
    return db::Expr(
        fmt::format("SELECT {} FROM (? ORDER BY distance LIMIT ?) nearest ORDER BY distance + 0",
                    search.columns),
        search.candidates(distance, whole), search.limit);
  };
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
    //    index for a scope of 2,000 chunks or more and still reads a few hundred whole. At them,
    //    too, it shares a scope read whole among parallel workers, each of which compares the
    //    vector with its part of the rows and keeps its nearest.
    const TableStatistics statistics = TRY(TuneAndReadStatistics(ctx, tx, search.table));
    //  - The graph gives no bound on how far a scan must go before it meets the scope's rows: for
    //    a base of 4,000 chunks on topics of their own, beside 36,000 on the query's, it handed
    //    out the first of them that it came across, a third of the nearest, after up to 225 ms.
    //    Reading a scope of a few thousand rows whole is exact and costs a few tens of ms, so one
    //    of them is read whole.
    //  - Nor does it when the scope is a small share of the index: a base of 8,000 or 20,000
    //    chunks on topics of its own beside one of 200,000 lost a quarter of its nearest chunks
    //    for questions between the two, and for questions on the larger one's topics it took
    //    longer than reading the scope whole. Such a scope is read whole as long as that costs
    //    no more than the scan's longest walk.
    //  The planner's count of a scope comes from the statistics. When fewer rows were written
    //  since they were taken than would carry the scope across the bound, in either direction, it
    //  decides alone; otherwise the rows are counted as far as the bound that applies. The
    //  planner scales its count by the pages that the table has grown to since, which new
    //  versions of rows written since also fill, so its count of a scope that has shrunk may have
    //  grown. Whether the scope may be a small share is asked of the planner only for a table
    //  large enough to have one, so that a plainly larger scope is not counted far.
    const int64_t small_share_most =
        std::min(statistics.rows / kSmallShareDivisor, kIndexVisitsMost);
    int64_t read_whole_most = search.exact_most;
    std::optional<bool> read_whole;
    if (small_share_most > search.exact_most) {
      const auto expected = static_cast<double>(TRY(ExpectedRows(ctx, tx, search.scope)));
      const auto rows = static_cast<double>(statistics.rows);
      const auto changed = static_cast<double>(statistics.changed);
      if (expected <= static_cast<double>(small_share_most) * kEstimateSlack) {
        read_whole_most = small_share_most;
        if (expected + changed <= static_cast<double>(small_share_most) * kEstimateSlack) {
          read_whole = true;
        }
      } else if (expected / kEstimateSlack * rows / (rows + changed) - changed >
                 static_cast<double>(search.exact_most)) {
        read_whole = false;
      }
    }
    if (!read_whole) {
      read_whole = TRY(tx.ScanOne<int64_t>(ctx, "SELECT count(*) FROM (? LIMIT ?) scope",
                                           search.scope, read_whole_most + 1)) <= read_whole_most;
    }
    return tx.Fetch(ctx, nearest(*read_whole));
  });
}

}  // namespace loom::corvane::repository
