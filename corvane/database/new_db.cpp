/*
 * Maps the database settings onto a Postgres address and pool limits and opens the database with
 * them. The values pass through unchanged, and a failure to open is handed back as the Result's
 * error.
 */
#include "corvane/database/new_db.h"

#include "base/db/postgres/postgres.h"

namespace loom::corvane::database {

Result<db::Database> NewDB(const Context& ctx, const config::DatabaseConfig& config, Clock& clock) {
  const db::PostgresAddress address = {
      .host = config.host,
      .port = config.port,
      .user = config.user,
      .password = config.password,
      .name = config.name,
      .ssl_mode = config.ssl_mode,
  };
  const db::PoolOptions pool = {
      .max_open = config.max_open_conns,
      .max_idle = config.max_idle_conns,
      .max_lifetime = config.conn_max_lifetime,
  };
  return db::OpenPostgres(ctx, address, {.pool = pool, .clock = &clock});
}

}  // namespace loom::corvane::database
