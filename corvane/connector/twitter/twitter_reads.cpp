#include <algorithm>

#include "base/core/number.h"
#include "base/log/log.h"
#include "corvane/connector/twitter/twitter_tools.h"

namespace loom::corvane::connector::twitter {
namespace {

constexpr int64_t kMinResults = 10;
constexpr int64_t kMaxResults = 100;
constexpr int64_t kWorldwide = 1;

struct Author {
  std::string id;
  std::string username;
  std::string name;
};
JSON_FIELDS(Author, id, username, name);

struct FoundTweet {
  std::string id;
  std::string text;
  std::string author_id;
  std::string created_at;
  std::optional<std::map<std::string, int64_t>> public_metrics;
  std::optional<Author> author;  // Filled from the answer's included users.
};
JSON_FIELDS(FoundTweet, id, text, author_id, created_at, public_metrics, OMIT_EMPTY(author));

struct Includes {
  std::vector<Author> users;
};
JSON_FIELDS(Includes, users);

struct SearchMeta {
  int64_t result_count = 0;
  std::string newest_id;
  std::string oldest_id;
  std::string next_token;
};
JSON_FIELDS(SearchMeta, result_count, newest_id, oldest_id, next_token);

struct SearchAnswer {
  std::vector<FoundTweet> data;
  Includes includes;
  SearchMeta meta;
};
JSON_FIELDS(SearchAnswer, data, includes, meta);

std::string SearchPath(const std::string& query, const Json& max_results) {
  const int64_t count = std::clamp(TruncateToInt(max_results.Double()), kMinResults, kMaxResults);
  const http::Query parameters{{"query", query},
                               {"max_results", std::to_string(count)},
                               {"tweet.fields", "author_id,created_at,public_metrics"},
                               {"user.fields", "username,name"},
                               {"expansions", "author_id"}};
  return "/tweets/search/recent?" + parameters.Encode();
}

}  // namespace

Result<Json> SearchTweets(const Context& ctx, TwitterClient& client, const Json& params) {
  using Auth = TwitterClient::Auth;
  const std::string query = params["query"].String();
  if (query.empty()) return Error("query is required");

  const auto answer =
      client.Get(ctx, SearchPath(query, params["max_results"]),
                 client.config().bearer_token.empty() ? Auth::kOAuth : Auth::kBearer);
  log::ErrorIfFailed(answer, "twitter: search failed",
                     {{"tool", "search_tweets"}, {"query", query}});
  auto [tweets, includes, meta] =
      TRY(json::Decode<SearchAnswer>(TRY(answer)), "parse search response");
  for (FoundTweet& tweet : tweets) {
    const auto author = std::ranges::find(includes.users, tweet.author_id, &Author::id);
    if (author != includes.users.end()) tweet.author = *author;
  }
  log::Info("twitter: search completed",
            {{"query", query}, {"count", tweets.size()}, {"total", meta.result_count}});
  return Json{{"tweets", tweets}, {"count", tweets.size()}, {"meta", meta}};
}

Result<Json> GetTrends(const Context& ctx, TwitterClient& client, const Json& params) {
  const int64_t woeid = std::max(params["woeid"].Int(), kWorldwide);
  const auto answer = client.GetV1(ctx, fmt::format("/trends/place.json?id={}", woeid));
  log::ErrorIfFailed(answer, "twitter: get_trends failed",
                     {{"tool", "get_trends"}, {"woeid", woeid}});
  const auto places = TRY(json::Decode<std::vector<JsonMap>>(TRY(answer)), "parse trends response");

  std::string location;
  Json trends;
  for (const JsonMap& members : places) {
    const Json place = members;
    location = place["locations"][size_t{0}]["name"].String(location);
    for (const Json& trend : place["trends"].items()) {
      if (trend.IsObject()) trends.Push(trend);
    }
  }
  log::Info("twitter: trends fetched successfully",
            {{"woeid", woeid}, {"location", location}, {"trend_count", trends.size()}});
  return Json{
      {"trends", trends}, {"woeid", woeid}, {"location", location}, {"count", trends.size()}};
}

}  // namespace loom::corvane::connector::twitter
