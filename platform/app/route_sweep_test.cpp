/*
 * Sweeps the API routes of a running test platform, taking them from its router so that a newly
 * bound route is covered without being listed here. The first test sends requests without a login
 * and expects 401. The second signs in as a super admin and sends hostile input, where a route may
 * accept input only if a row of kTolerated allows it.
 */
#include "testing/route_sweep/route_sweep.h"

#include "base/core/text.h"
#include "base/os/environment.h"
#include "testing/platform/platform.h"

namespace loom::platform::app {
namespace {

// A route meant to be open has to be named in kOpen or have "/public/" in its pattern; otherwise
// this test fails for it.
TEST(RouteSweep, EveryRouteButTheOpenOnesRefusesAStranger) {
  constexpr std::string_view kOpen[] = {"/api/v1/auth/register", "/api/v1/auth/login",
                                        "/api/v1/auth/refresh", "/api/v1/auth/logout"};
  const test::Platform platform;
  const test::ApiClient stranger(platform.url());
  for (const test::Route& route : test::RoutesBelow(platform.router(), "/api/")) {
    if (IsOneOf(route.pattern, kOpen) || route.pattern.contains("/public/")) continue;
    if (route.method == "OPTIONS") continue;  // A browser's preflight carries no credential.
    // No record is created here, so the 1s in the path name nothing. A route that looked up its
    // record before checking the login would tend to show up with another status than 401.
    EXPECT_EQ(stranger.Send({.method = route.method, .url = route.Path("1", "1")}).status, 401)
        << route.Name();
  }
}

// Where the routes' rules let them take hostile input; everything else must be refused.
constexpr test::Tolerance kTolerated[] = {
    {"GET .*", ".* query",
     "A read takes its query as filters and paging: a page or size that is no number or out of "
     "range falls back to its default, and a filter that matches nothing finds nothing."},
    {"OPTIONS .*", ".*", "A browser's preflight is answered before any route reads its input."},
    {"(POST|PUT) /api/v1/(companies(/:id(/departments/:deptId)?)?|chat/conversations(/:id)?|"
     "admin/prompts)",
     "(NUL|dotdot|broken-UTF-8) body",
     "Names, titles and texts are free-form: NUL and broken UTF-8 are repaired on the way in and "
     "\"../\" is only text."},
    {"POST /api/v1/chat/conversations/:id/stream", "(NUL|dotdot|broken-UTF-8) body",
     "An event stream: once it has begun, a failure comes as an error event."},
    {"(DELETE|POST) /api/v1/(companies/:id|projects/:projectId|admin/users/:id/(ban|unban)|"
     "chat/conversations/:id(/messages/:msgId)?)",
     ".* (query|body)",
     "They read no body and no query, and banning, unbanning or marking a conversation deleted "
     "again is no error."},
    {"POST /api/v1/admin/instances/heartbeat", "NUL body",
     "A percentage wider than its column is the database's failure: code 5000 with its text.", 500},
    {"PUT /api/v1/ledger/balance/threshold", "(wrong-type|NUL|dotdot|broken-UTF-8) body",
     "Members of other names are ignored and every member of its own is optional."},
    {.routes = "(GET|POST) /api/v1/public/.*",
     .inputs = ".*",
     .reason = "Forwarded as it came to the project's engine, which this test does not run.",
     .unavailable = 502},
    {.routes = "[A-Z]+ /api/v1/projects/:projectId/(autoops|ledger|meetings)(/\\*action)?",
     .inputs = ".*",
     .reason = "Forwarded as it came to the project's engine, and this project has no running "
               "instance.",
     .unavailable = 503},
};

TEST(RouteSweep, EveryRouteRefusesHostileInputUnlessItMayTakeIt) {
  // The sign-ins last the whole sweep, whose clock passes the sign-in routes' rate limit.
  test::Platform platform(
      [](platform::config::Config& config) { config.jwt.access_expiry = 1000h; });
  // The routes act on the records numbered 1, and this user is not the one who sweeps.
  platform.SignUp("ann");
  // Signed up after ann, who therefore has number 1. Routes such as banning user 1 hit her and
  // leave the sweeping account usable.
  const test::Account root = platform.SignUpSuperAdmin();
  // These are the first company and the first project, so paths filled with 1 reach real records.
  platform.AddProject(platform.AddCompany(root));
  const auto client = test::ApiClient(platform.url()).With("Authorization", "Bearer " + root.token);

  // Deletions come last, so that the other routes find something to work on.
  auto routes = test::RoutesBelow(platform.router(), "/api/");
  // The partition is stable, so the order within each group is kept: GET a, DELETE b, POST c
  // becomes GET a, POST c, DELETE b.
  std::ranges::stable_partition(routes, [](const auto& route) { return route.method != "DELETE"; });
  const auto answers =
      test::SendHostileInput(client, routes, platform.db(), "1", [&](const test::Route& route) {
        // Only this platform's own clock moves, so nothing really waits. The 1000 hours set above
        // leave room for about 59,000 such steps before the sign-in expires.
        if (route.pattern.starts_with("/api/v1/auth/")) platform.clock().Advance(61s);
      });
  test::ExpectRefusals(answers, kTolerated);
  // Looks for the test's working directory in the answers, since an error text that quotes a path
  // would give away the host's layout.
  test::ExpectNothingOfTheHost(answers,
                               std::vector<std::string>{os::WorkingDirectory().value_or("")});
  // Shows that the server still answers after everything the sweep has sent.
  EXPECT_EQ(client.Get("/health").status, 200);
}

}  // namespace
}  // namespace loom::platform::app
