/*
 * Creates, clones and drops Postgres databases for tests through short-lived administrative
 * connections to the "postgres" database. An empty database is cloned from template0. A migrated
 * one is cloned from a template that is built once per kind, under an advisory lock, so that later
 * tests skip the migration. The resulting address is opened as the test's own handle, which must
 * be closed before the database is dropped.
 */
#include "testing/database/database.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "testing/basics/assertions.h"

namespace loom::test {
namespace {

const Context kCtx = Context::Background();

db::PostgresAddress AddressOf(std::string name) {
  const char* host = std::getenv("LOOM_TEST_PG_HOST");
  const char* port = std::getenv("LOOM_TEST_PG_PORT");
  if (host == nullptr || port == nullptr) {
    throw std::runtime_error(
        "no test cluster: run this through scripts/test or scripts/with-postgres");
  }
  db::PostgresAddress address;
  address.host = host;
  address.port = std::stoi(port);
  address.user = "postgres";
  address.name = std::move(name);
  return address;
}

// Making and dropping databases is slow by nature; that is not worth a line.
Result<db::Database> OpenQuietly(std::string name) {
  db::Options options;
  options.slow_statement = Duration::max();
  return db::OpenPostgres(kCtx, AddressOf(std::move(name)), options);
}

Result<int64_t> Administer(const std::string& sql) {
  return TRY(OpenQuietly("postgres")).Exec(kCtx, sql);
}

// Gives the new database's name.
Result<std::string> Clone(std::string_view original) {
  std::random_device random;
  // The name has only lower-case letters, digits and an underscore, such as test_0000002a0001f3c9,
  // so it can stand unquoted in SQL.
  const std::string name = fmt::format("test_{:08x}{:08x}", random(), random());
  TRY(Administer(fmt::format("CREATE DATABASE {} TEMPLATE {}", name, db::QuoteName(original))));
  return name;
}

// A template gets its name only when it is whole, so a failed migration leaves none behind.
Result<void> BuildTemplate(const std::string& name, const TestDatabase::Migration& migrate) {
  const std::string draft = TRY(Clone("template0"));
  const db::Database database = TRY(OpenQuietly(draft));
  TRY(migrate(kCtx, database));
  // Postgres refuses to rename a database that has open sessions, so this one must end first.
  database.Close();
  TRY(Administer(fmt::format("ALTER DATABASE {} RENAME TO {}", draft, db::QuoteName(name))));
  return {};
}

Result<std::string> CloneMigrated(std::string_view kind, const TestDatabase::Migration& migrate) {
  const std::string name = fmt::format("template_{}", kind);
  const db::Database admin = TRY(OpenQuietly("postgres"));
  // The transaction is there for the lock: CREATE DATABASE cannot run inside a transaction block,
  // so BuildTemplate works over connections of its own. If two processes ask for "engine" at once,
  // the second waits, then finds template_engine and builds nothing.
  TRY(admin.Transaction(kCtx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.AdvisoryLock(kCtx, name));
    const auto found = TRY(tx.Scan<int>(kCtx, "SELECT 1 FROM pg_database WHERE datname = ?", name));
    return found.empty() ? BuildTemplate(name, migrate) : Result<void>();
  }));
  return Clone(name);
}

}  // namespace

TestDatabase::TestDatabase(const db::Options& options)
    : TestDatabase(AddressOf(MUST(Clone("template0"))), options) {}

TestDatabase::TestDatabase(std::string_view kind, const Migration& migrate,
                           const db::Options& options)
    : TestDatabase(AddressOf(MUST(CloneMigrated(kind, migrate))), options) {}

// The base is initialized before address_, so the address is moved from only after the connection
// has used it.
TestDatabase::TestDatabase(db::PostgresAddress address, const db::Options& options)
    : Database(MUST(db::OpenPostgres(kCtx, address, options))), address_(std::move(address)) {}

TestDatabase::~TestDatabase() {
  // The base class would close the handle only after this body, too late for the drop. FORCE ends
  // sessions that other code still holds.
  Close();
  EXPECT_OK(Administer(fmt::format("DROP DATABASE {} WITH (FORCE)", address_.name)));
}

void TestDatabase::TakeDown() const {
  // New connections are refused first; otherwise a client could reconnect between the end of its
  // session and the ban. Each termination then waits up to 10000 ms for its session to be gone.
  MUST(Administer(fmt::format("ALTER DATABASE {} ALLOW_CONNECTIONS false", address_.name)));
  MUST(Administer(fmt::format(
      "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '{}'",
      address_.name)));
}

void TestDatabase::BringUp() const {
  MUST(Administer(fmt::format("ALTER DATABASE {} ALLOW_CONNECTIONS true", address_.name)));
}

}  // namespace loom::test
