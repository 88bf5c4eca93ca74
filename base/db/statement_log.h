#pragma once

#include "base/core/result.h"
#include "base/core/time.h"
#include "base/db/driver.h"
#include "base/db/options.h"

namespace loom::db {

// Reports the statement to the options' log if it failed or was slow.
void LogStatement(const Options& options, const Statement& statement, const Result<Rows>& outcome,
                  Duration elapsed);

}  // namespace loom::db
