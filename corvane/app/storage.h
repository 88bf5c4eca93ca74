#pragma once

#include "base/core/clock.h"
#include "base/db/database.h"
#include "corvane/config/config.h"

namespace loom::corvane::app {

// Connects to the database, migrates it and makes sure that the configured project has its row.
// The engine cannot run without the first two, so their failure is logged at fatal level, which
// ends the process.
db::Database OpenStorage(const config::Config& config, Clock& clock);

}  // namespace loom::corvane::app
