#pragma once

#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"
#include "base/db/driver.h"

namespace loom::db {

// See Database::SyncSchema. Reads the catalogue with two queries, so that a start on an up-to-date
// database costs next to nothing.
Result<void> SyncSchema(const Context& ctx, const Database& db, const Driver& driver,
                        const std::vector<const Schema*>& tables);

}  // namespace loom::db
