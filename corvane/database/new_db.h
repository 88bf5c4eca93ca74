#pragma once

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"
#include "corvane/config/config.h"

namespace loom::corvane::database {

// Opens the engine's pool. `clock` stamps the records and must outlive the handle.
Result<db::Database> NewDB(const Context& ctx, const config::DatabaseConfig& config, Clock& clock);

}  // namespace loom::corvane::database
