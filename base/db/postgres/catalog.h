// Questions to PostgreSQL's catalogue, and the care of indexes that must be unique, for migrations.
#pragma once

#include <span>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::db {

// A failure to ask counts as "no".
bool HasTable(const Context& ctx, const Database& db, std::string_view table);

Result<bool> PgColumnExists(const Context& ctx, const Database& db, std::string_view table,
                            std::string_view column);

enum class IndexState { kMissing, kNotUnique, kUnique };

// Of the index in the schema "public".
Result<IndexState> InspectIndex(const Context& ctx, const Database& db, std::string_view index);

// Drops those of the indexes that exist but are not unique. SyncSchema leaves an index alone when
// it finds its name, so call this first and it is built anew. Reports by log only.
void RepairNonUniqueIndexes(const Context& ctx, const Database& db,
                            std::span<const std::string_view> indexes);

// Logs an error for each of the indexes that is missing or not unique.
void VerifyRequiredUniqueIndexes(const Context& ctx, const Database& db,
                                 std::span<const std::string_view> indexes);

}  // namespace loom::db
