// What the queries over pgvector columns share.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"

namespace loom::corvane::repository {

using Embedding = std::vector<float>;

// The text that pgvector reads, with six decimals at most: "[0.5,2]".
std::string VectorText(std::span<const float> vector);

// The vector as a value of a statement.
db::Sql VectorValue(std::span<const float> vector);

// A scope of at most this many rows is read whole: about 30 ms over 1,024 dimensions in one
// process, less where parallel workers share it.
inline constexpr int64_t kExactScanMost = 5'000;

// A search for the rows of a table that are nearest to a vector.
struct NearestSearch {
  std::string_view table;    // holds the rows and the graph index over their vectors
  std::string_view columns;  // given of each row, over the names that `candidates` selects
  db::Sql distance;          // of a row from the vector, as the graph index orders by it
  // Selects the rows that the search may return, with the given form of the distance "AS
  // distance"; `whole` when each of them is compared with the vector, not found through the index.
  std::function<db::Sql(const db::Sql& distance, bool whole)> candidates;
  db::Sql scope;  // the same rows, selected for counting them
  int64_t limit = 0;
  int64_t exact_most = kExactScanMost;
};

// Gives the `columns` of the `limit` candidates nearest to the vector, nearest first. When the
// scope holds at most `exact_most` rows, or a small share of the table that the index's longest
// scan would take as long to pass, the vector is compared with each of them; above that, the
// graph index is read, so that a scope that rejects most candidates still gets as many rows as it
// asks for. The planner's count of the scope decides while the table's statistics are recent
// enough for it; otherwise the rows are counted up to the bound.
Result<db::Rows> FetchNearest(const Context& ctx, const db::Database& db,
                              const NearestSearch& search);

}  // namespace loom::corvane::repository
