/*
 * Checks the surface over HTTP with handlers bound by the tests: how errors become a status and
 * code, how a path is masked in the log, and which unserved paths are forwarded. Each test binds
 * its routes or its forward first and calls Serve afterwards, because the router must be complete
 * before it is served.
 */
#include "platform/handler/surface.h"

#include "platform/handler/handler.h"
#include "testing/log/log_capture.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

// A surface with routes of the test's own, over the services of a running platform.
class PlatformSurface : public testing::Test {
 protected:
  test::ApiClient Serve() {
    server_ = MUST(http::Server::Start(surface_.router(), {}));
    return test::ApiClient(fmt::format("http://127.0.0.1:{}", server_->port()));
  }

  const test::LogCapture logs_;
  test::Platform platform_;
  app::Services& services_ = platform_.services();
  Surface surface_{services_.config, services_.auth, services_.credentials, services_.clock};
  // Declared last so that it is destroyed first, while the router it serves still exists.
  std::unique_ptr<http::Server> server_;
};

TEST_F(PlatformSurface, OnlyABareAppErrorKeepsItsCode) {
  const http::Routes& routes = surface_.groups().public_api;
  routes.Get("/bare", [](Request&) { return AppError(kErrNotFound, "项目不存在"); });
  // Wrapping costs the error its own code: the reply falls back to status 500 with code 5000.
  routes.Get("/wrapped", [](Request&) { return Fail(kErrNotFound).Wrap("load"); });
  const auto api = Serve();
  EXPECT_EQ(api.Get("/api/v1/bare").Summary(), "404 4000 项目不存在");
  EXPECT_THAT(api.Get("/api/v1/wrapped").Summary(), testing::StartsWith("500 5000 load: "));
  // Even a public route refuses a malformed company header, because the company middleware sits on
  // the group that public_api is made from.
  EXPECT_EQ(api.With("X-Company-ID", "x").Get("/api/v1/bare").Summary(),
            "400 1000 X-Company-ID 格式无效");
  // The path is bound for GET alone, and a POST to it takes the fallback instead of getting a 405.
  EXPECT_EQ(api.Post("/api/v1/bare").Summary(), "404 1404 404 page not found");

  api.Get("/api/v1/public/shares/secret-token/meta");
  EXPECT_EQ(logs_.Find("http_request").value().fields["path"], "/api/v1/public/shares/:token/meta");
}

TEST_F(PlatformSurface, ForwardsUnmatchedApiPathsOfUsersButNeverTheBlockedOnes) {
  // Echoing the user id shows that the JWT check ran before the forward.
  surface_.ForwardUnmatched([](Request& request) { return Ok(GetUserID(request)); });
  const auto ann = platform_.SignUp("ann");
  const auto anonymous = Serve();
  const auto user = anonymous.With("Authorization", "Bearer " + ann.token);
  EXPECT_EQ(anonymous.Get("/api/v1/llmx").code, 2000);
  EXPECT_EQ(user.Get("/api/v1/llmx").Ok(), ann.id);
  for (const auto* path :
       {"/api/v1/llm", "/api/v1/llm/models", "/api/v1/edge/register", "/static/app.js"}) {
    EXPECT_EQ(user.Get(path).code, 1404) << path;
  }
}

}  // namespace
}  // namespace loom::platform::handler
