// The embedding columns, which no record declares.
#pragma once

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::corvane::migrate {

// Adds them with their indexes. An `embedding` column that is not a vector is replaced, and its
// values are lost. A failure to build an index is only logged.
Result<void> EnsureVectorColumns(const Context& ctx, const db::Database& db);

}  // namespace loom::corvane::migrate
