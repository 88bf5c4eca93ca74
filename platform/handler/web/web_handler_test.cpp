/*
 * Runs a WebHandler behind a real HTTP server and checks what a browser gets from it. The fixture
 * puts a whole platform behind the proxy for the file, API and socket tests. The last test uses a
 * bare loopback server instead, because it needs an answer that is cut off half-way.
 */
#include "platform/handler/web/web_handler.h"

#include "base/http/client/client.h"
#include "base/http/stream.h"
#include "testing/basics/temp_dir.h"
#include "testing/log/log_capture.h"
#include "testing/loopback/loopback_server.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

class WebFiles : public testing::Test {
 protected:
  // The order of the members matters: the handler needs the platform's port, the server needs the
  // handler's router, and the URL needs the server's port. Destruction runs backwards, so the
  // server goes before the router it serves.
  test::Platform platform_;
  const test::TempDir files_;
  WebHandler web_{files_.Path("web"), "127.0.0.1", platform_.port()};
  const std::unique_ptr<http::Server> server_ = MUST(http::Server::Start(web_.router(), {}));
  const std::string url_ = fmt::format("http://127.0.0.1:{}", server_->port());
  const test::ApiClient browser_{url_};
};

TEST_F(WebFiles, UnknownPathsGiveTheEntryPageAndNoneLeavesTheDirectory) {
  // Without index.html even the fallback finds no file.
  EXPECT_EQ(browser_.Get("/").status, 404);
  files_.Write("web/index.html", "entry");
  files_.Write("web/assets/app.js", "script");
  files_.Write("private.txt", "private");

  EXPECT_EQ(browser_.Get("/assets/app.js").body, "script");
  // "%2e%2e" stands for ".." and "%2f" for a slash. private.txt lies one level above the served
  // directory, so a path that climbed out would show "private".
  for (const auto* path : {"/", "/assets", "/dashboard/settings", "/%2e%2e/private.txt",
                           "/assets/..%2f..%2fprivate.txt"}) {
    EXPECT_EQ(browser_.Get(path).body, "entry") << path;
  }
}

TEST_F(WebFiles, ApiCallsAndSocketsPassThrough) {
  const auto ann = platform_.SignUp("ann");
  const test::LogCapture logs;
  const auto behind_proxy = browser_.With("X-Forwarded-For", "203.0.113.7");
  EXPECT_EQ(behind_proxy.Get("/api/v1/auth/me?token=" + ann.token).Ok()["name"], "ann");
  EXPECT_EQ(logs.Find("http_request").value().fields["ip"], "203.0.113.7");
  EXPECT_EQ(
      browser_.Post("/api/v1/auth/login", {{"email", ann.email}, {"password", "x"}}).Summary(),
      "401 2003 账号或密码错误");

  EXPECT_EQ(browser_.Connect("/ws").status(), 401);
  ws::Hub& hub = platform_.services().hub;
  {
    auto socket = browser_.With("Origin", url_).Connect("/ws?token=" + ann.token);
    // Waits until the hub knows the client, since a message sent earlier could miss it.
    ASSERT_TRUE(test::Eventually([&] { return hub.ClientCount() == 1; }));
    hub.SendToUsersWithSuperAdmin(R"({"type":"hello"})", {ann.id});
    EXPECT_EQ(socket.Next()["type"], "hello");
  }
  // The socket's scope has ended, and its close must travel through the proxy to the hub.
  EXPECT_TRUE(test::Eventually([&] { return hub.ClientCount() == 0; }));
}

TEST(WebProxy, AnAnswerThatBreaksOffBehindItBreaksOffForTheBrowser) {
  test::LoopbackServer api;
  const std::string begun(1 << 20, 'a');
  for (const bool ends : {true, false}) {
    // `ends` is copied because the handler runs after the loop variable is gone; `begun` outlives
    // the server's use of it.
    api.On(ends ? "/api/v1/whole" : "/api/v1/broken", [&, ends](http::Request& request) {
      http::ReplyStream stream(request, http::kStatusOk);
      std::ignore = stream.Write(begun);
      return ends ? stream.Finish() : stream.Cut();
    });
  }
  const test::TempDir files;
  WebHandler web{files.Path("web"), "127.0.0.1", api.port()};
  const auto server = MUST(http::Server::Start(web.router(), {}));
  const auto get = [&](std::string_view path) {
    return http::Client().Do(
        Context::Background(),
        http::GetRequest(fmt::format("http://127.0.0.1:{}{}", server->port(), path)));
  };
  const auto whole = get("/api/v1/whole");
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  // Comparing inside EXPECT_TRUE makes a failure print the size and not a megabyte of text.
  EXPECT_TRUE(whole->body == begun) << whole->body.size() << " bytes";
  EXPECT_FALSE(get("/api/v1/broken").has_value());
}

}  // namespace
}  // namespace loom::platform::handler
