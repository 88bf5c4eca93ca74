#pragma once

#include <string>

#include "base/core/clock.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::skerrit::store {

// Opens the node's SQLite file, creating it and its folder.
Result<db::Database> NewDB(const std::string& path, Clock& clock);

// Adds the tables, columns and indexes that are missing.
Result<void> AutoMigrate(const db::Database& db);

}  // namespace loom::skerrit::store
