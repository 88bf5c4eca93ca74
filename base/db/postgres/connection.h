#pragma once

#include <memory>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/driver.h"
#include "base/db/postgres/postgres.h"

namespace loom::db {

// A connection over libpq's non-blocking interface, so that every wait ends with its context, even
// when the server has stopped answering.
Result<std::unique_ptr<Connection>> ConnectToPostgres(const Context& ctx,
                                                      const PostgresAddress& address);

}  // namespace loom::db
