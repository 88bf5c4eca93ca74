// Clears away the duplicates of earlier versions, over which no unique index can be built.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::corvane::migrate {

// The agents among which a name is unique within a project.
inline constexpr std::string_view kAgentHoldsItsName =
    "status <> 'inactive' AND deleted_at IS NULL";

// Deletes duplicate knowledge chunks and daily role statistics, and renames agents that share a
// name. Reports by log only.
void DedupeBeforeUniqueIndex(const Context& ctx, const db::Database& db);

// Keeps the oldest of the events that came from one outside event. Gives the number deleted.
Result<int64_t> DedupeEvents(const Context& ctx, const db::Database& db);

}  // namespace loom::corvane::migrate
