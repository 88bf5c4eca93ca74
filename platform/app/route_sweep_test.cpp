#include "testing/route_sweep/route_sweep.h"

#include "base/core/text.h"
#include "testing/platform/platform.h"

namespace loom::platform::app {
namespace {

TEST(RouteSweep, EveryRouteButTheOpenOnesRefusesAStranger) {
  constexpr std::string_view kOpen[] = {"/api/v1/auth/register", "/api/v1/auth/login",
                                        "/api/v1/auth/refresh", "/api/v1/auth/logout"};
  const test::Platform platform;
  const test::ApiClient stranger(platform.url());
  for (const test::Route& route : test::RoutesBelow(platform.router(), "/api/")) {
    if (IsOneOf(route.pattern, kOpen) || route.pattern.contains("/public/")) continue;
    if (route.method == "OPTIONS") continue;  // A browser's preflight carries no credential.
    EXPECT_EQ(stranger.Send({.method = route.method, .url = route.Path("1", "1")}).status, 401)
        << route.Name();
  }
}

TEST(RouteSweep, NoInputCrashesOrHangsARoute) {
  test::Platform platform;
  const test::Account root = platform.SignUpSuperAdmin();
  platform.AddProject(platform.AddCompany(root));
  const auto client = test::ApiClient(platform.url()).With("Authorization", "Bearer " + root.token);

  // Deletions come last, so that the other routes find something to work on.
  auto routes = test::RoutesBelow(platform.router(), "/api/");
  std::ranges::stable_partition(routes, [](const auto& route) { return route.method != "DELETE"; });
  test::SendHostileInput(client, routes, platform.db(), "1");
  EXPECT_EQ(client.Get("/health").status, 200);
}

}  // namespace
}  // namespace loom::platform::app
