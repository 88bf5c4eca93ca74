#pragma once

#include <functional>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"
#include "base/db/options.h"
#include "base/db/postgres/postgres.h"

namespace loom::test {

// A database of its own in the cluster that scripts/test runs, dropped on destruction. It is also
// the open handle to that database. A failure to make it ends the test.
class TestDatabase : public db::Database {
 public:
  using Migration = std::function<Result<void>(const Context&, const db::Database&)>;

  // An empty database.
  explicit TestDatabase(const db::Options& options = {});
  // A copy of the template called `kind`, which the first test process to ask for it builds with
  // `migrate`. All users of one kind must give the same migration.
  TestDatabase(std::string_view kind, const Migration& migrate, const db::Options& options = {});
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();

  // For code that opens the database itself.
  const db::PostgresAddress& address() const { return address_; }

  // Ends every session and refuses new ones, as a stopped server would, until BringUp.
  void TakeDown() const;
  void BringUp() const;

 private:
  TestDatabase(db::PostgresAddress address, const db::Options& options);

  db::PostgresAddress address_;
};

}  // namespace loom::test
