// Columns that earlier versions knew by another name.
#pragma once

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::corvane::migrate {

// Moves their values to the current columns. Where both columns exist and disagree, both stay and
// an error is logged for a person to decide.
Result<void> RenameLegacyColumns(const Context& ctx, const db::Database& db);

}  // namespace loom::corvane::migrate
