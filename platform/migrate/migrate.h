#pragma once

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::platform::migrate {

// Brings the schema up to the records, repairing what earlier versions left. Safe to run again. A
// unique index that is still lacking afterwards is logged, and is no failure.
Result<void> AutoMigrate(const Context& ctx, const db::Database& db);

}  // namespace loom::platform::migrate
