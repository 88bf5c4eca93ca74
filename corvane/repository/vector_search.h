// What the queries over pgvector columns share.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/db/database.h"

namespace loom::corvane::repository {

using Embedding = std::vector<float>;

// The text that pgvector reads, with six decimals at most: "[0.5,2]".
std::string VectorText(std::span<const float> vector);

// The vector as a value of a statement.
db::Sql VectorValue(std::span<const float> vector);

// Runs a nearest-neighbour query so that it misses no row.
Result<db::Rows> FetchNearest(const Context& ctx, const db::Database& db, const db::Sql& query);

}  // namespace loom::corvane::repository
