#include <gmock/gmock.h>

#include "base/os/environment.h"
#include "corvane/app/wiring/model_access.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::tools {
namespace {

using ::testing::EndsWith, ::testing::StartsWith;

// The stand-in for Node.js is the shell, so the script is written for that.
constexpr auto kScript = R"(echo "$@" >>calls
case $1 in
  extract) echo "{\"ok\": true, \"links\": [$(yes '{"text": "t"},' | head -n 44) {}]}" ;;
  screenshot) echo '{"error": "no display"}'; exit 1 ;;
  *) echo '{"ok": true, "title": "茶", "url": "u", "content": "正文"}' ;;
esac)";

TEST(BrowserToolTest, RunsTheScriptForPublicHostsOnly) {
  const test::TempDir programs;
  programs.WriteScript("node", R"(exec sh "$@")");
  const test::ScopedEnv path("PATH", programs.path() + ":" + os::GetEnv("PATH"));
  test::TestEngine engine([](auto& config) { config.browser.enabled = true; });
  const auto call = [&](const char* action, const char* url) {
    const auto result = engine.Get<wiring::ModelAccess>().tool_registry.Execute(
        engine.ctx, "browser", json::Encode({{"action", action}, {"url", url}, {"query", "q"}}));
    return result ? *result : result.error().text();
  };
  EXPECT_THAT(call("browse_url", "http://203.0.113.1/"), EndsWith("not registered"));

  engine.dir.Write("scripts/browser-tool.js", kScript);
  engine.Restart();
  EXPECT_THAT(call("browse_url", "http://127.0.0.2/"), StartsWith("access to "));
  EXPECT_THAT(call("take_screenshot", "http://10.0.0.1/"), StartsWith("internal network "));
  EXPECT_EQ(call("browse_url", "http://203.0.113.1/"), "Title: 茶\nURL: u\n---\n正文");
  EXPECT_EQ(engine.dir.Read("calls"), "check\nnavigate --url=http://203.0.113.1/\n");

  EXPECT_THAT(call("extract_page_content", "http://203.0.113.1/"), EndsWith("15 more links]"));
  EXPECT_EQ(call("take_screenshot", "http://203.0.113.1/"), "browser screenshot: no display");
  EXPECT_EQ(call("web_search", ""), "Search query: q\nNo results found.");
  EXPECT_EQ(call("browse_url", ""), "url is required for browse_url");
}

}  // namespace
}  // namespace loom::corvane::tools
