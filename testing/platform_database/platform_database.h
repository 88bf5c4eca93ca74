#pragma once

#include "platform/migrate/migrate.h"
#include "testing/database/database.h"

namespace loom::test {

// A fresh database with the platform's whole schema and no rows.
class PlatformDatabase : public TestDatabase {
 public:
  explicit PlatformDatabase(const db::Options& options = {})
      : TestDatabase("platform", platform::migrate::AutoMigrate, options) {}
};

}  // namespace loom::test
