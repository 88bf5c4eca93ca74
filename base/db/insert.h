// The INSERT statement in its several forms. Database documents them.
#pragma once

#include <cstdint>
#include <span>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/schema.h"
#include "base/db/session.h"

namespace loom::db {

// Readies `record` for a whole-record save: its hook, its fills and updated_at.
Result<void> PrepareForSave(const Schema& schema, Time now, void* record);

// Readies `records` and inserts them with one statement, which ends in `on_conflict`. Gives the
// number of rows written; ids are written back when that is all of them. The texts of `spent`
// records are moved into the statement rather than copied, and are left empty.
Result<int64_t> Insert(const Context& ctx, const Session& session, const Schema& schema,
                       std::span<void* const> records, const Sql& on_conflict = {},
                       bool spent = false);

}  // namespace loom::db
