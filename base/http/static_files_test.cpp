/*
 * Exercises BindDirectory over loopback HTTP. The fixture writes a small tree with symbolic links
 * into a temporary directory, binds its web subdirectory at /web and starts a server on that
 * router. The tests then ask for paths through the client: one checks which paths yield content
 * and which the 404 text, the other checks ranges and conditional requests against the ten-byte
 * app.js.
 */
#include "base/http/static_files.h"

#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::http {
namespace {

class StaticFilesTest : public testing::Test {
 protected:
  const Router& Bound() {
    dir_.Write("secret.txt", "secret");
    dir_.Write("web/app.js", "0123456789");
    dir_.Write("web/site/index.html", "home");
    dir_.Write("web/bare/file.bin", std::string(1 << 20, 'x'));
    // Links that whoever writes in the tree may leave there, out of it and within it.
    std::filesystem::create_symlink(dir_.Path("secret.txt"), dir_.Path("web/leak.txt"));
    // Points at the directory that holds web, so /up/secret.txt names the secret through a linked
    // directory.
    std::filesystem::create_symlink(dir_.Path(""), dir_.Path("web/up"));
    std::filesystem::create_directory(dir_.Path("web/linked"));
    // The target resolves from web/linked, so it reaches the secret beside web. Asking for
    // /linked/ tests the index page's own lookup.
    std::filesystem::create_symlink("../../secret.txt", dir_.Path("web/linked/index.html"));
    std::filesystem::create_symlink("app.js", dir_.Path("web/same.js"));
    // The target lies within the tree, but the link spells it as an absolute path; unlike same.js,
    // it is expected to be refused.
    std::filesystem::create_symlink(dir_.Path("web/app.js"), dir_.Path("web/absolute.js"));
    BindDirectory(router_.Root(), "/web", dir_.Path("web"));
    return router_;
  }

  // The order matters: served_ is initialised by Bound(), which uses dir_ and router_, and client_
  // needs the URL of served_.
  test::TempDir dir_;
  Router router_;
  test::ServedRouter served_{Bound()};
  test::ApiClient client_{served_.url("/web")};
};

TEST_F(StaticFilesTest, ServesOnlyFilesBelowItsRoot) {
  const auto script = client_.Get("/app.js");
  EXPECT_EQ(script.body, "0123456789");
  EXPECT_EQ(script.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client_.Get("/bare/file.bin").body.size(), 1 << 20);
  EXPECT_EQ(client_.Send({.method = "HEAD", .url = "/app.js"}).headers.Get("Content-Length"), "10");
  EXPECT_EQ(client_.Get("/site/").body, "home");
  // Relative to /web/site, this leads to /web/site/.
  EXPECT_EQ(client_.Get("/site").headers.Get("Location"), "site/");
  EXPECT_EQ(client_.Get("/same.js").body, "0123456789");
  for (const std::string& path :
       std::vector<std::string>{"/bare/", "/bare", "/none", "/..%2fsecret.txt",
                                "/site/..%2f..%2f..%2fsecret.txt", "/" + dir_.Path("secret.txt"),
                                "/leak.txt", "/up/secret.txt", "/linked/", "/absolute.js"}) {
    EXPECT_EQ(client_.Get(path).body, "404 page not found") << path;
  }
}

TEST_F(StaticFilesTest, HonoursRangesAndConditions) {
  // The last byte has index 9: "-3" starts at 10 - 3 = 7, and a huge end is cut to 9. Two ranges
  // get the whole file; their empty Content-Range leaves two spaces in the text.
  for (const auto& [range, expected] : std::vector<std::pair<std::string, std::string>>{
           {"bytes=2-4", "206 bytes 2-4/10 234"},
           {"bytes=8-", "206 bytes 8-9/10 89"},
           {"bytes=8-18446744073709551615", "206 bytes 8-9/10 89"},
           {"bytes=-3", "206 bytes 7-9/10 789"},
           {"bytes=10-", "416 bytes */10 invalid range"},
           {"bytes=0-1,3-4", "200  0123456789"}}) {
    const auto part = client_.With("Range", range).Get("/app.js");
    EXPECT_EQ(fmt::format("{} {} {}", part.status, part.headers.Get("Content-Range"), part.body),
              expected);
  }
  const std::string modified(client_.Get("/app.js").headers.Get("Last-Modified"));
  const std::string earlier = "Sun, 06 Nov 1994 08:49:37 GMT";
  EXPECT_EQ(client_.With("If-Modified-Since", modified).Get("/app.js").status, kStatusNotModified);
  EXPECT_EQ(client_.With("If-Modified-Since", earlier).Get("/app.js").status, kStatusOk);
  // The date is not the file's, so the range is ignored: 200, not 206.
  EXPECT_EQ(client_.With("Range", "bytes=1-").With("If-Range", earlier).Get("/app.js").status,
            kStatusOk);
}

}  // namespace
}  // namespace loom::http
