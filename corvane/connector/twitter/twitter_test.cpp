#include "corvane/connector/twitter/twitter.h"

#include <gmock/gmock.h>

#include "base/os/run.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::connector {
namespace {

using ::testing::HasSubstr;

// Arguments: the method, the address and the Authorization header.
constexpr auto kVerifySignature = R"(
import sys
from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature
method, url, header = sys.argv[1:]
request = Request(url, method, headers={"Authorization": header})
pairs = signature.collect_parameters(request.uri_query, headers=request.headers,
                                     exclude_oauth_signature=False)
request.signature = dict(pairs)["oauth_signature"]
request.params = [pair for pair in pairs if pair[0] != "oauth_signature"]
sys.exit(not signature.verify_hmac_sha1(request, "k&secret", "t secret"))
)";

class TwitterTest : public ::testing::Test {
 protected:
  TwitterConfig Config(const Json& more = {}) const {
    return MUST(TwitterConfig::Read(Json{
        {"api_key", "k"},
        {"api_key_secret", "k&secret"},
        {"access_token", "t"},
        {"access_token_secret", "t secret"},
        {"base_url", api.url("/2")}}.Merge(more)));
  }
  ExecuteResult Read(std::string tool, Json params = {}) {
    return MUST(twitter.Execute(ctx, {.tool = tool, .params = params}));
  }
  ExecuteResult Write(std::string tool, Json params) {
    return MUST(twitter.ExecuteApproved(ctx, {.tool = tool, .params = params}));
  }

  const Context ctx = Context::Background();
  test::ManualClock clock;
  test::LoopbackServer api;
  const http::AddressGuard loopback = http::PublicAddressGuard({"127.0.0.1"});
  TwitterConnector twitter{Config(), clock, loopback};
};

TEST_F(TwitterTest, AnotherImplementationAcceptsTheSignatures) {
  api.On("POST /2/tweets", Json{{"data", {{"id", "9"}, {"text", "hi"}}}});
  api.On("GET /2/tweets/search/recent", Json::ParseOrNull(R"({
      "data": [{"id": "1", "author_id": "a"}, {"id": "2", "author_id": "b"}],
      "includes": {"users": [{"id": "a", "username": "ann"}]}})"));
  EXPECT_EQ(Write("reply_tweet", {{"tweet_id", "8"}, {"text", "hi"}}).output["reply_id"], "9");
  const Json found = Read("search_tweets", {{"query", "绿茶 c++ *~"}, {"max_results", 500}}).output;
  EXPECT_EQ(found["tweets"][size_t{0}]["author"]["username"], "ann");
  EXPECT_FALSE(found["tweets"][1].Has("author"));

  const auto seen = api.Await(2);
  EXPECT_EQ(seen[0].body, R"({"text":"hi","reply":{"in_reply_to_tweet_id":"8"}})");
  EXPECT_EQ(seen[1].query.Get("max_results"), "100");
  for (const auto& request : seen) {
    const auto check =
        os::Run(ctx, {.program = "/usr/bin/python3",
                      .args = {"-c", kVerifySignature, request.method, api.url(request.target),
                               std::string(request.headers.Get("Authorization"))}});
    EXPECT_OK(check.outcome) << request.target << check.err.text;
  }
}

// The API root and the proxy are settings, so they are judged; the service's own host is not.
TEST_F(TwitterTest, ARootOrProxyOfItsOwnIsReachedOnlyWhereTheGuardAdmits) {
  const http::AddressGuard none = http::PublicAddressGuard({});
  const auto error_of = [&](const Json& more) {
    TwitterConnector unlisted(Config(more), clock, none);
    return MUST(unlisted.Execute(ctx, {.tool = "get_trends"})).error;
  };
  EXPECT_THAT(error_of({}), HasSubstr(R"(access to "127.0.0.1" is blocked)"));
  EXPECT_THAT(error_of({{"base_url", ""}, {"proxy_url", api.url()}}),
              HasSubstr(R"(access to "127.0.0.1" is blocked)"));
  EXPECT_TRUE(api.Requests().empty());
  EXPECT_FALSE(MUST(TwitterConfig::Read({})).NamesItsOwnAddress());
}

TEST_F(TwitterTest, TheWindowAdmitsFiftyRequests) {
  api.On(
      "GET /1.1/trends/place.json",
      Json::ParseOrNull(R"([{"locations": [{"name": "World"}], "trends": [{"name": "tea"}, 1]}])"));
  for (int request = 0; request < 50; ++request) ASSERT_EQ(Read("get_trends").output["count"], 1);
  clock.Advance(53s);
  EXPECT_EQ(Read("get_trends").error,
            "twitter local rate limit reached: 50 requests in current window (resets in 14m7s)");
  EXPECT_EQ(api.Requests().size(), 50);
  clock.Advance(848s);
  EXPECT_EQ(Read("get_trends").output["location"], "World");
}

TEST_F(TwitterTest, OnlyAConfirmedActionIsDone) {
  api.On("GET /2/users/me", Json{{"data", {{"id", "me"}}}});
  api.On("POST /2/users/me/likes", Json{{"data", {{"liked", true}}}});
  api.On("POST /2/users/me/retweets", http::TextReply(200, "<html>"));
  const Json tweet{{"tweet_id", "8"}};
  EXPECT_TRUE(Write("like_tweet", tweet).done());
  api.Once("*", Json{{"data", {{"liked", false}}}});
  EXPECT_TRUE(Write("like_tweet", tweet).failed());
  EXPECT_TRUE(Write("retweet", tweet).failed());
  EXPECT_EQ(Write("follow_user", {{"user_id", "me"}}).error, "cannot follow yourself");
  api.Once("*", http::TextReply(
                    403, R"({"errors": [{"code": 144, "message": "a"}, {"message": "b"}]})"));
  EXPECT_EQ(Write("follow_user", {{"user_id", "u"}}).error,
            "twitter API error (HTTP 403): [144] a; b");
  EXPECT_EQ(api.Requests("/2/users/me").size(), 1);
}

TEST_F(TwitterTest, NothingIsSentInADryRunOrWithoutClearance) {
  TwitterConnector dry(Config({{"dry_run", true}}), clock, loopback);
  EXPECT_EQ(MUST(dry.ExecuteApproved(ctx, {.tool = "post_tweet"})).output["tweet_id"], "dry-1");
  EXPECT_TRUE(Read("post_tweet", {{"text", "hi"}}).pending_review());
  EXPECT_EQ(Read("shout").error, "unknown tool: shout");
  EXPECT_TRUE(api.Requests().empty());
}

}  // namespace
}  // namespace loom::corvane::connector
