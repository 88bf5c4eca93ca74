/*
 * Sends a query, or a page's address, to an outside service as one HTTP request and gives back
 * text for a prompt. Each search function builds its request from the config, opens it with the
 * caller's client, turns an unwanted status into a failure through Refusal, and then reads the
 * body. SerpApi, Bing, Serper and Metaso answers are decoded and laid out by FormatSearchResults,
 * while a custom service's body is passed on undecoded. Apart from the SerpApi and Bing endpoints
 * no missing setting is filled in here, so counts and other base URLs must be set beforehand.
 */
#include "corvane/service/websearch/providers.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/http/wire/escape.h"
#include "base/json/json.h"
#include "corvane/service/websearch/results.h"

namespace loom::corvane::websearch {

JSON_FIELDS(SearchResult, title, link, snippet);
JSON_FIELDS(KnowledgeGraph, title, description);

namespace {

constexpr std::string_view kSerpApiEndpoint = "https://serpapi.com/search";
constexpr std::string_view kBingEndpoint = "https://api.bing.microsoft.com/v7.0/search";

// These two bound how much of an error body a failure quotes: the short one for SerpApi, Bing and
// custom, the long one for Serper and Metaso.
constexpr size_t kShortErrorBytes = 1024;
constexpr size_t kLongErrorBytes = 2048;
constexpr size_t kCustomBodyBytes = 64 << 10;
constexpr size_t kMetasoBodyBytes = 512 << 10;
// Bounds only the raw text that is shown when Metaso lists no pages. Decoding needs far more of
// the body, hence the separate kMetasoBodyBytes.
constexpr size_t kMetasoRawBytes = 8000;
constexpr size_t kPageBytes = 256 << 10;

struct SerpApiAnswer {
  std::vector<SearchResult> organic_results;
  KnowledgeGraph knowledge_graph;
};
JSON_FIELDS(SerpApiAnswer, organic_results, knowledge_graph);

struct BingPage {
  std::string name;
  std::string url;
  std::string snippet;
};
JSON_FIELDS(BingPage, name, url, snippet);

struct BingPages {
  std::vector<BingPage> value;
};
JSON_FIELDS(BingPages, value);

struct BingAnswer {
  BingPages web_pages;
};
// The service writes this key in camel case, so it is mapped by hand.
JSON_FIELDS(BingAnswer, JSON_KEY(web_pages, "webPages"));

struct SerperAnswer {
  std::vector<SearchResult> organic;
};
JSON_FIELDS(SerperAnswer, organic);

struct MetasoPage {
  std::string title;
  std::string url;
  std::string content;
};
JSON_FIELDS(MetasoPage, title, url, content);

// Two spellings of the same list. A key that is absent leaves its list empty and does not fail the
// decoding.
struct MetasoAnswer {
  std::vector<MetasoPage> webpages;
  std::vector<MetasoPage> web_pages;
};
JSON_FIELDS(MetasoAnswer, webpages, web_pages);

// The whole characters among the body's first `limit` bytes.
Result<std::string> ReadText(http::ResponseStream& answer, size_t limit) {
  constexpr size_t kLongestCharacter = 4;
  // The four extra bytes show CutBytes a character that straddles the limit, so that it can be
  // dropped whole. With a limit of 262144 and three-byte characters, 87381 of them fill 262143
  // bytes and the one byte left over goes.
  return CutBytes(TRY(answer.ReadUpTo(limit + kLongestCharacter)), limit);
}

template <typename Answer>
Result<Answer> ReadJson(http::ResponseStream& answer) {
  return json::Decode<Answer>(TRY(answer.ReadAll()));
}

// The body is only a quotation: if it cannot be read, the failure still gives the service and the
// status. It is repaired because an error page can hold any bytes.
Error Refusal(std::string_view service, http::ResponseStream& answer, size_t body_bytes) {
  return Errorf("{} returned {}: {}", service, answer.status,
                RepairUtf8(ReadText(answer, body_bytes).value_or("")));
}

// Gives an answer of status 200; every other outcome is a failure that names the service.
Result<http::ResponseStream> Ask(const Context& ctx, const http::Client& client,
                                 std::string_view service, http::ClientRequest request,
                                 size_t error_bytes) {
  auto answer = TRY_OR(client.Open(ctx, std::move(request)),
                       error.Is(http::kErrUnsendable) ? error.Wrap("create {} request", service)
                                                      : error.Wrap("{} request", service));
  // Another 2xx status is refused too, unlike in SearchCustom.
  if (answer.status != 200) return Refusal(service, answer, error_bytes);
  return answer;
}

http::ClientRequest MetasoRequest(const config::MetasoSearchConfig& config, std::string_view path,
                                  const Json& body, std::string_view accept) {
  // `path` brings its own leading slash, so those at the end of the base URL must go, or "/search"
  // would become "//search".
  return http::PostJson(TrimRight(config.base_url, "/") + std::string(path), body.Encode())
      .With("Authorization", "Bearer " + config.api_key)
      .With("Accept", accept);
}

}  // namespace

Result<std::string> SearchSerpApi(const Context& ctx, const http::Client& client,
                                  const config::WebSearchConfig& config, std::string_view query) {
  // The key travels in the query string, not in a header, so the finished URL contains the secret.
  // Country and language are fixed here; the config's gl and hl belong to Serper.
  const http::Query parameters{{"api_key", config.api_key},
                               {"engine", "google"},
                               {"gl", "cn"},
                               {"hl", "zh-cn"},
                               {"num", std::to_string(config.max_results)},
                               {"q", std::string(query)}};
  // A base URL that is set serves as the full endpoint, with no path added.
  const std::string url =
      FirstNonEmpty({config.base_url, kSerpApiEndpoint}) + "?" + parameters.Encode();
  auto answer = TRY(Ask(ctx, client, "serpapi", http::GetRequest(url), kShortErrorBytes));
  const auto found = TRY(ReadJson<SerpApiAnswer>(answer), "decode serpapi response");
  return FormatSearchResults(query, found.organic_results, found.knowledge_graph);
}

Result<std::string> SearchBing(const Context& ctx, const http::Client& client,
                               const config::WebSearchConfig& config, std::string_view query) {
  const std::string url =
      fmt::format("{}?q={}&count={}", FirstNonEmpty({config.base_url, kBingEndpoint}),
                  http::QueryEscape(query), config.max_results);
  // Opened without Ask, so a failure to open or to decode passes on without the service's name in
  // front.
  auto answer = TRY(
      client.Open(ctx, http::GetRequest(url).With("Ocp-Apim-Subscription-Key", config.api_key)));
  if (answer.status != 200) return Refusal("bing", answer, kShortErrorBytes);

  const auto found = TRY(ReadJson<BingAnswer>(answer));
  std::vector<SearchResult> results;
  for (const BingPage& page : found.web_pages.value) {
    // Bing's name and url take the places of title and link, which lets the shared layout serve
    // here too.
    results.push_back({.title = page.name, .link = page.url, .snippet = page.snippet});
  }
  return FormatSearchResults(query, results);
}

Result<std::string> SearchCustom(const Context& ctx, const http::Client& client,
                                 const config::WebSearchConfig& config, std::string_view query) {
  auto request = http::GetRequest(fmt::format("{}?q={}&num={}", TrimRight(config.base_url, "/"),
                                              http::QueryEscape(query), config.max_results));
  // The key is optional, since a base URL alone is enough to configure a custom service.
  if (!config.api_key.empty()) request.headers.Set("Authorization", "Bearer " + config.api_key);
  auto answer = TRY(client.Open(ctx, std::move(request)));
  if (!answer.ok()) return Refusal("custom", answer, kShortErrorBytes);

  // No format is assumed for the answer: its first 64 KiB go into the text as they came, and
  // WebSearchService makes them storable afterwards.
  const std::string body = TRY(ReadText(answer, kCustomBodyBytes));
  return fmt::format("搜索 \"{}\" 的结果：\n{}", query, body);
}

Result<std::string> SearchSerper(const Context& ctx, const http::Client& client,
                                 const config::SerperSearchConfig& config, std::string_view query) {
  const Json body{{"q", query}, {"gl", config.gl}, {"hl", config.hl}, {"num", config.num}};
  const auto request = http::PostJson(TrimRight(config.base_url, "/") + "/search", body.Encode())
                           .With("X-API-KEY", config.api_key);
  auto answer = TRY(Ask(ctx, client, "serper", request, kLongErrorBytes));
  const auto found = TRY(ReadJson<SerperAnswer>(answer), "decode serper response");
  return FormatSearchResults(query, found.organic);
}

Result<std::string> SearchMetaso(const Context& ctx, const http::Client& client,
                                 const config::MetasoSearchConfig& config, std::string_view query) {
  // Metaso gets its count as a string, "10", where Serper gets a number.
  const Json body{{"q", query},
                  {"scope", config.scope},
                  {"size", std::to_string(config.size)},
                  {"includeSummary", false},
                  {"includeRawContent", false},
                  {"conciseSnippet", false}};
  const auto request = MetasoRequest(config, "/search", body, "application/json");
  auto answer = TRY(Ask(ctx, client, "metaso", request, kLongErrorBytes));
  // Read as text and not through ReadJson, because the fallback at the end quotes it. JSON longer
  // than 512 KiB loses its end here and comes back as a decode failure.
  const std::string raw = TRY(ReadText(answer, kMetasoBodyBytes), "read metaso response");
  const auto found = TRY(json::Decode<MetasoAnswer>(raw), "decode metaso response");

  std::vector<SearchResult> results;
  // The lists are never merged: `web_pages` counts only when `webpages` is empty.
  for (const MetasoPage& page : found.webpages.empty() ? found.web_pages : found.webpages) {
    results.push_back({.title = page.title, .link = page.url, .snippet = page.content});
  }
  if (!results.empty()) return FormatSearchResults(query, results);
  // Reached when the answer is valid JSON but lists no pages, so the prompt still gets what the
  // service said.
  return fmt::format("搜索 \"{}\" 的结果（原始）：\n{}", query, CutBytes(raw, kMetasoRawBytes));
}

Result<std::string> ReadWithMetaso(const Context& ctx, const http::Client& client,
                                   const config::MetasoSearchConfig& config, std::string_view url) {
  const auto request = MetasoRequest(config, "/reader", {{"url", url}}, "text/plain");
  auto answer = TRY(Ask(ctx, client, "metaso reader", request, kLongErrorBytes));
  return TRY(ReadText(answer, kPageBytes), "read metaso reader response");
}

}  // namespace loom::corvane::websearch
