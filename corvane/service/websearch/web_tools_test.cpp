/*
 * Runs both tools through a test engine, from the registry's Execute to a loopback server, so the
 * wiring is checked along with the handlers.
 */
#include "corvane/app/wiring/model_access.h"
#include "testing/engine/test_engine.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::websearch {
namespace {

using test::ErrorText;

TEST(WebTools, AreOfferedByTheEngine) {
  test::LoopbackServer outside;
  outside.On("GET /find", http::TextReply(200, "found"));
  outside.On("POST /reader", http::TextReply(200, "the page"));
  // The custom provider has no key here, so its base URL alone must count as configured. Metaso's
  // key is there for fetch_page.
  const test::TestEngine engine([&](config::Config& config) {
    config.web_search = {.provider = "custom",
                         .base_url = outside.url("/find"),
                         .metaso = {.api_key = "key", .base_url = outside.url()}};
  });
  const auto run = [&](std::string_view tool, std::string_view arguments) {
    return engine.Get<wiring::ModelAccess>().tool_registry.Execute(engine.ctx, tool, arguments);
  };

  EXPECT_EQ(MUST(run("web_search", R"({"query": "tea", "num_results": 20})")),
            "搜索 \"tea\" 的结果：\nfound");
  // The model asked for 20 results, yet the configured default of 5 is sent.
  EXPECT_EQ(outside.Requests().at(0).target, "/find?q=tea&num=5");
  EXPECT_EQ(MUST(run("fetch_page", R"({"url": "https://t.example"})")), "the page");

  // Only the end is compared, which leaves open what stands before the handler's message.
  EXPECT_THAT(ErrorText(run("web_search", "{}")), ::testing::EndsWith("query is required"));
  EXPECT_THAT(ErrorText(run("fetch_page", "{}")), ::testing::EndsWith("url is required"));
  EXPECT_THAT(ErrorText(run("web_search", "{")), ::testing::HasSubstr("parse arguments: "));
}

}  // namespace
}  // namespace loom::corvane::websearch
