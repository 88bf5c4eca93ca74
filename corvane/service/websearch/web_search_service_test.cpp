/*
 * Runs the service against a loopback server that plays every provider, and checks both the text
 * that comes back and the request that went out. The fixture's Search sets the answer first, then
 * builds a service and asks it for "green tea"; Asked then gives the last request that the server
 * saw.
 */
#include "corvane/service/websearch/web_search_service.h"

#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::websearch {
namespace {

using ::testing::StartsWith;

// Whatever a provider calls its fields, the same hit must end up as this same text.
const std::string kHeader = "## 网络搜索结果：「green tea」\n\n";
const std::string kEntry = "1. **Tea**\n   A drink\n   https://t.example\n\n";

class WebSearchTest : public ::testing::Test {
 protected:
  // Every provider is the stand-in; all else is left empty.
  WebSearchService Service(const std::string& provider) const {
    // The zeros and empty strings make the service fill in its defaults, which the tests then see
    // in the requests: 5 results, or scope "webpage" and size 10 for Metaso. The three keys
    // differ, so a test can tell which one was sent.
    return WebSearchService(
        {.provider = provider,
         .api_key = "key",
         .base_url = outside.url("/find"),
         .max_results = 0,
         .metaso = {.api_key = "m-key", .base_url = outside.url("/"), .scope = "", .size = 0},
         .serper = {.api_key = "s-key", .base_url = outside.url("/"), .gl = "", .num = 0}});
  }

  Result<std::string> Search(const std::string& provider, test::Answer answer) {
    outside.On("*", std::move(answer));
    return Service(provider).Search(ctx, "green tea");
  }
  // Needs a request to have been made, as back() on an empty list is undefined.
  test::SeenRequest Asked() const { return outside.Requests().back(); }

  const Context ctx = Context::Background();
  // These field names fit SerpApi and Serper; the Bing and Metaso tests build hits with their own
  // names.
  const Json hits =
      Json::Array({{{"title", "Tea"}, {"link", "https://t.example"}, {"snippet", "A drink"}}});
  test::LoopbackServer outside;
};

TEST_F(WebSearchTest, AnUnknownProviderIsSerpApi) {
  // A graph with a title but no description must leave no trace in the text.
  Json answer{{"organic_results", hits}, {"knowledge_graph", {{"title", "T"}}}};
  EXPECT_EQ(MUST(Search("google", answer)), kHeader + kEntry);
  EXPECT_EQ(Asked().target, "/find?api_key=key&engine=google&gl=cn&hl=zh-cn&num=5&q=green+tea");

  answer.Set("knowledge_graph", {{"title", "T"}, {"description", "D"}});
  EXPECT_EQ(MUST(Search("", answer)), kHeader + "**T**\nD\n\n" + kEntry);
}

TEST_F(WebSearchTest, Bing) {
  const Json page{{"name", "Tea"}, {"url", "https://t.example"}, {"snippet", "A drink"}};
  // The capital letter checks that provider names are matched without regard to case.
  EXPECT_EQ(MUST(Search("Bing", Json{{"webPages", {{"value", Json::Array({page})}}}})),
            kHeader + kEntry);
  EXPECT_EQ(Asked().target, "/find?q=green+tea&count=5");
  EXPECT_EQ(Asked().headers.Get("Ocp-Apim-Subscription-Key"), "key");
}

TEST_F(WebSearchTest, Serper) {
  EXPECT_EQ(MUST(Search("serper", Json{{"organic", hits}})), kHeader + kEntry);
  // The base URL ends in a slash, yet the target has only one.
  EXPECT_EQ(Asked().target, "/search");
  EXPECT_EQ(Asked().headers.Get("X-API-KEY"), "s-key");
  EXPECT_EQ(Asked().json, Json({{"q", "green tea"}, {"gl", "us"}, {"hl", "en"}, {"num", 10}}));
}

TEST_F(WebSearchTest, MetasoFallsBackToItsOtherListAndThenToTheRawAnswer) {
  const Json page{{"title", "Tea"}, {"url", "https://t.example"}, {"content", "A drink"}};
  EXPECT_EQ(
      MUST(Search("metaso", Json{{"webpages", Json::Array()}, {"web_pages", Json::Array({page})}})),
      kHeader + kEntry);
  EXPECT_EQ(Asked().headers.Get("Authorization"), "Bearer m-key");
  EXPECT_EQ(Asked().json["scope"], "webpage");
  EXPECT_EQ(Asked().json["size"], "10");

  // The six bytes before the first character and 2664 characters of three bytes make 7998; one
  // more character would pass the limit of 8000.
  EXPECT_EQ(MUST(Search("metaso", Json{{"a", Repeat("茶", 3000)}})),
            "搜索 \"green tea\" 的结果（原始）：\n{\"a\":\"" + Repeat("茶", 2664));
}

TEST_F(WebSearchTest, ACustomAnswerIsPassedOnAsStorableText) {
  // The explicit length keeps the NUL inside the string. Both it and the stray 0xff must come out
  // as U+FFFD, and status 201 must be accepted.
  EXPECT_EQ(MUST(Search("custom", http::TextReply(201, std::string("a\0b\xff", 4)))),
            "搜索 \"green tea\" 的结果：\na\uFFFDb\uFFFD");
  EXPECT_EQ(Asked().target, "/find?q=green+tea&num=5");
  EXPECT_EQ(Asked().headers.Get("Authorization"), "Bearer key");
}

TEST_F(WebSearchTest, AnErrorPageIsAFailureThatQuotesItsBeginning) {
  // The body of 3000 bytes is longer than either limit, so each provider shows its own cut.
  const std::map<std::string, size_t> quoted_bytes = {
      {"serpapi", 1024}, {"bing", 1024}, {"custom", 1024}, {"metaso", 2048}, {"serper", 2048}};
  for (const auto& [provider, bytes] : quoted_bytes) {
    EXPECT_EQ(test::ErrorText(Search(provider, http::TextReply(500, Repeat("x", 3000)))),
              provider + " returned 500: " + Repeat("x", bytes));
  }
  EXPECT_THAT(test::ErrorText(Search("serper", http::TextReply(200, "<html>"))),
              StartsWith("decode serper response: "));
}

TEST_F(WebSearchTest, WithoutItsOwnKeyAProviderGivesTheNotice) {
  // The last two have only the top-level key, which must not stand in for the provider's own.
  for (const config::WebSearchConfig& config : {config::WebSearchConfig{},
                                                {.provider = "metaso", .api_key = "key"},
                                                {.provider = "serper", .api_key = "key"}}) {
    const WebSearchService service(config);
    EXPECT_THAT(MUST(service.Search(ctx, "tea")),
                StartsWith("[Web Search 未配置] 无法搜索 \"tea\"。"));
    EXPECT_EQ(test::ErrorText(service.ReadPage(ctx, "https://t.example")),
              "metaso api_key not configured, cannot fetch page content");
  }
}

TEST_F(WebSearchTest, ALongPageIsCutBetweenCharacters) {
  outside.On("POST /reader", http::TextReply(200, Repeat("茶", 100'000)));

  // 300000 bytes are sent and 262143 kept. Comparing inside EXPECT_TRUE keeps a failure from
  // printing both texts.
  EXPECT_TRUE(MUST(Service("serpapi").ReadPage(ctx, "https://t.example")) == Repeat("茶", 87'381));
  EXPECT_EQ(Asked().json["url"], "https://t.example");
  EXPECT_EQ(Asked().headers.Get("Accept"), "text/plain");
}

}  // namespace
}  // namespace loom::corvane::websearch
