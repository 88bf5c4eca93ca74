// Opens an SQLite database.
#pragma once

#include <string>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"
#include "base/db/options.h"

namespace loom::db {

// Creates the file if its folder exists. `options.pool` is ignored: the database has one
// connection, kept until it is closed, so a PRAGMA run through the handle lasts. While a
// transaction is open, every other user of the handle waits for it.
Result<Database> OpenSqlite(const Context& ctx, const std::string& path, Options options = {});

}  // namespace loom::db
