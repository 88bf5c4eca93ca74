/*
 * Declares the call that opens an SQLite file as a connection.
 */
#pragma once

#include <memory>
#include <string>

#include "base/core/result.h"
#include "base/db/driver.h"

namespace loom::db {

Result<std::unique_ptr<Connection>> ConnectToSqlite(const std::string& path);

}  // namespace loom::db
