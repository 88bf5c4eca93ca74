// What the queries over pgvector columns share.
#pragma once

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

// A scope of at most this many rows is read whole: about 30 ms over 1,024 dimensions.
inline constexpr int64_t kExactScanMost = 5'000;

// Runs `nearest`, a query over `table` that selects a `distance`, ordered by it and limited.
// `scope` lists the rows that it may return: when they are at most `exact_most`, or a small share
// of the table that the index's longest scan would take as long to pass, it compares the query
// with each of them; above that, it goes through the graph index, so that a scope that rejects
// most candidates still gets as many rows as it asks for. The planner's count of the scope decides
// while the table's statistics are recent enough for it; otherwise the rows are counted up to the
// bound. Gives the `columns` of its rows, nearest first.
Result<db::Rows> FetchNearest(const Context& ctx, const db::Database& db, std::string_view table,
                              std::string_view columns, const db::Sql& nearest,
                              const db::Sql& scope, int64_t exact_most = kExactScanMost);

}  // namespace loom::corvane::repository
