// Opens a PostgreSQL database.
#pragma once

#include <string>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"
#include "base/db/options.h"

namespace loom::db {

// Each value reaches the server as a parameter of its own, so it may hold any character.
struct PostgresAddress {
  std::string host;
  int port = 5432;
  std::string user;
  std::string password;
  std::string name;
  std::string ssl_mode = "disable";
};

// Fails when the server cannot be reached or refuses the login. Every session runs in the time zone
// Asia/Shanghai with the encoding UTF8. The pool recovers by itself from a restart of the server.
Result<Database> OpenPostgres(const Context& ctx, const PostgresAddress& address,
                              Options options = {});

}  // namespace loom::db
