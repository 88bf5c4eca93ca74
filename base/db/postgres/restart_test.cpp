// The pool against a server that really stops, and so must be one of the test's own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/core/scope_exit.h"
#include "base/db/postgres/postgres.h"
#include "base/os/run.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"

namespace loom::db {
namespace {

// Builds a throwaway PostgreSQL server in a temporary folder, stops it under two open pools and
// checks that both answer once it is back. RunServerTool passes each server command to a shell and
// turns a failed run into an error that carries its stderr. The order matters: initdb comes before
// the first start, and both pools are opened before the stop.
const Context kCtx = Context::Background();

// `arguments` are for the shell, which runs in the server's folder.
Result<void> RunServerTool(const test::TempDir& dir, std::string_view tool,
                           std::string_view arguments) {
  const char* tools = std::getenv("LOOM_TEST_PG_BIN");
  if (tools == nullptr) return Errorf("run this through scripts/test");
  // PostgreSQL refuses to run as root.
  const std::string_view as_owner = geteuid() == 0 ? "runuser -u postgres --" : "";
  const std::string line = fmt::format("{} {}/{} -D data {}", as_owner, tools, tool, arguments);
  const os::RunResult run =
      os::Run(kCtx, {.program = "sh", .args = {"-c", line}, .dir = dir.path()});
  TRY(run.outcome, "{}: {}", tool, run.err.text);
  return {};
}

TEST(Pool, CarriesOnAfterTheServerRestarts) {
  const test::TempDir dir;
  // When the test runs as root, the tools run as postgres, who must be able to enter and write
  // this folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // With no listen address the server is reached only through its socket in this folder, which is
  // why the pools' host is a path.
  const std::string start =
      fmt::format("start -w -l log -o \"-c listen_addresses= -c fsync=off -k {}\"", dir.path());
  constexpr std::string_view kStop = "stop -w -m immediate";
  ASSERT_OK(RunServerTool(dir, "initdb", "-U postgres -A trust -E UTF8 --no-locale --no-sync"));
  ASSERT_OK(RunServerTool(dir, "pg_ctl", start));
  const ScopeExit stop([&] { EXPECT_OK(RunServerTool(dir, "pg_ctl", kStop)); });

  const PostgresAddress address = {.host = dir.path(), .user = "postgres", .name = "postgres"};
  const Database asked_while_down = MUST(OpenPostgres(kCtx, address));
  // Not touched during the outage, so its check after the restart is its first use since the old
  // server went away.
  const Database idle_while_down = MUST(OpenPostgres(kCtx, address));

  ASSERT_OK(RunServerTool(dir, "pg_ctl", kStop));
  EXPECT_FALSE(asked_while_down.HealthCheck(kCtx));
  EXPECT_FALSE(OpenPostgres(kCtx, address));

  ASSERT_OK(RunServerTool(dir, "pg_ctl", start));
  EXPECT_OK(asked_while_down.HealthCheck(kCtx));
  EXPECT_OK(idle_while_down.HealthCheck(kCtx));
}

}  // namespace
}  // namespace loom::db
