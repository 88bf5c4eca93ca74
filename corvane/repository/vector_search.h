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

// Runs `nearest`, a query that selects a `distance`, ordered by it and limited, through the graph
// index, so that a scope that rejects most candidates still gets as many rows as it asks for. Gives
// the `columns` of its rows, nearest first.
Result<db::Rows> FetchNearest(const Context& ctx, const db::Database& db, std::string_view columns,
                              const db::Sql& nearest);

}  // namespace loom::corvane::repository
