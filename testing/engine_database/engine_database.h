#pragma once

#include "base/db/options.h"
#include "corvane/migrate/migrate.h"
#include "testing/database/database.h"

namespace loom::test {

// A fresh database with the engine's whole schema and no rows.
class EngineDatabase : public TestDatabase {
 public:
  explicit EngineDatabase(const db::Options& options = {})
      : TestDatabase("engine", Migrate, options) {}

 private:
  static Result<void> Migrate(const Context& ctx, const db::Database& db) {
    return corvane::migrate::AutoMigrate(ctx, db);
  }
};

}  // namespace loom::test
