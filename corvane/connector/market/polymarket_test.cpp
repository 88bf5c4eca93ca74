#include "corvane/connector/market/polymarket.h"

#include <thread>

#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/scoped_env.h"
#include "testing/loopback/api_client.h"
#include "testing/market/market_stand_in.h"

namespace loom::corvane::connector::market {
namespace {

using test::ErrorText;
using ::testing::AllOf, ::testing::ElementsAre, ::testing::HasSubstr, ::testing::Not;
using ::testing::StartsWith;

class Polymarket : public ::testing::Test {
 protected:
  ExecuteResult Run(std::string tool, Json params = {}) {
    return MUST(connector->Execute(ctx, {.tool = std::move(tool), .params = std::move(params)}));
  }
  std::string LastUrl() {
    const auto request = service.Requests().back();
    return std::string(request.headers.Get("X-Origin")) + request.target;
  }
  // Runs a probe that must wait, and sees that it sends nothing before `pause` is over.
  Result<void> ProbeAfter(Duration pause, ConnectorInstance& instance) {
    Result<void> outcome;
    std::jthread probe([&] { outcome = instance.Health(ctx); });
    EXPECT_TRUE(clock.AwaitTimers());
    clock.Advance(pause - 1ms);
    EXPECT_TRUE(clock.AwaitTimers());
    clock.Advance(1ms);
    probe.join();
    return outcome;
  }

  const Context ctx = Context::Background();
  test::ManualClock clock;
  test::MarketStandIn service;
  const Factory::Builder build = service.Builder(clock);
  InstancePtr connector =
      MUST(build("polymarket-1", {{"min_egress_gap_ms", 0}, {"max_items", 30}}));
};

TEST_F(Polymarket, RefusesBadParametersBeforeSending) {
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"list_events", {{"cursor", "a b"}}, "非法 cursor"},
      {"list_events", {{"tag_id", "x"}}, "非法 tag_id"},
      {"get_event", {{"event_id", "abc"}, {"slug", "fine"}}, "非法 event_id"},
      {"get_market", {{"slug", "../time"}}, "非法 slug"},
      {"get_market", {{"market_id", 12}}, "get_market 需要 market_id 或 slug 之一"},
      {"get_order_book", {}, "缺少必填参数 token_id"},
      {"get_price", {{"token_id", "1&side=x"}}, "非法 token_id"},
      {"get_price", {{"token_id", "1"}, {"side", "hold"}}, "side 只允许"},
      {"get_prices_history", {{"token_id", "1"}, {"interval", "1D"}}, "interval 非法"},
      {"get_resolution_state", {{"condition_ids", "0x12"}}, "非法 condition_id"},
      {"get_resolution_state",
       {{"event_ids", Repeat("1,", 21)}},
       "event_ids 单次最多 20 个，当前 21"},
      {"place_order", {}, "polymarket 未知工具"}};
  for (const auto& [tool, params, refusal] : cases) {
    EXPECT_THAT(Run(tool, params).error, StartsWith(refusal));
  }
  EXPECT_TRUE(MUST(connector->ExecuteApproved(ctx, {.tool = "list_events"})).failed());
  connector = MUST(build("polymarket-2", {{"endpoint_base_override", service.url()}}));
  EXPECT_THAT(Run("list_events").error, HasSubstr("fail-closed"));
  EXPECT_THAT(ErrorText(connector->Health(ctx)), HasSubstr("fail-closed"));
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(Polymarket, ProjectsTheCatalogue) {
  const Json market{{"id", 12345}, {"outcomes", R"(["Yes","No"])"}, {"volume", " 7.5"}};
  service.On("/markets/keyset", Json::Array({market}));
  const Json page =
      Run("list_markets", {{"closed", "YES"}, {"limit", "500"}, {"cursor", "a:b"}}).output;
  EXPECT_EQ(
      LastUrl(),
      "https://gamma-api.polymarket.com/markets/keyset?after_cursor=a%3Ab&closed=true&limit=30");
  EXPECT_EQ(page["markets"][0]["id"], "12345");
  EXPECT_EQ(page["markets"][0]["volume"], 7.5);
  EXPECT_TRUE(page["markets"][0]["token_ids"].IsNull());

  service.On("/events/slug/vote", Json{{"markets", Json::Array({market, 3})}});
  const Json event = Run("get_event", {{"slug", "vote"}}).output["event"];
  EXPECT_THAT(test::Pluck(event["markets"], "outcomes"), ElementsAre(R"(["Yes","No"])"));

  service.On("/v2/resolutions",
             Json::ParseOrNull(R"({"data":[{"status":"Resolved","payouts":null}]})"));
  const Json row = Run("get_resolution_state", {{"event_ids", "1, 2"}}).output["resolutions"][0];
  EXPECT_EQ(LastUrl(), "https://data-api.polymarket.com/v2/resolutions?event_id=1%2C2");
  EXPECT_EQ(row["status"], "unknown");
  EXPECT_EQ(row["payouts_present"], false);
}

TEST_F(Polymarket, ShowsTheBestLevelsAndTheLatestPoints) {
  Json levels;
  for (const char* price : {"0.3", "0.6", "0.1", "0.5", "0.2", "0.4"})
    levels.Push({{"price", price}});
  service.On("/book", Json{{"bids", levels}, {"asks", levels}});
  const Json book = Run("get_order_book", {{"token_id", "1"}}).output;
  EXPECT_THAT(test::Pluck(book["bid_levels"], "price"),
              ElementsAre("0.6", "0.5", "0.4", "0.3", "0.2"));
  EXPECT_THAT(test::Pluck(book["ask_levels"], "price"),
              ElementsAre("0.1", "0.2", "0.3", "0.4", "0.5"));
  EXPECT_EQ(book["best_ask"], 0.1);

  Json history;
  for (int t = 1; t <= 40; ++t) history.Push({{"t", t}, {"p", 0.5}});
  service.On("/prices-history", Json{{"history", history}});
  const Json series = Run("get_prices_history", {{"token_id", "1"}, {"fidelity", 5000}}).output;
  EXPECT_EQ(LastUrl(),
            "https://clob.polymarket.com/prices-history?fidelity=1440&interval=1d&market=1");
  EXPECT_EQ(series["points"][0]["ts"], 11);
}

TEST_F(Polymarket, PacesAllInstancesTogether) {
  service.On("/time", Json(1700000000));
  ASSERT_OK(MUST(build("polymarket-2", {}))->Health(ctx));
  ASSERT_OK(connector->Health(ctx));  // It takes no slot.
  EXPECT_OK(ProbeAfter(1200ms, *MUST(build("polymarket-3", {{"min_egress_gap_ms", -5}}))));
}

TEST_F(Polymarket, RetriesARateLimitOnce) {
  service.On("/time", Json(1700000000));
  service.Once("/time", {http::TextReply(429, ""), {{"Retry-After", "3"}}});
  EXPECT_OK(ProbeAfter(3s, *connector));
  service.On("/time", http::TextReply(429, ""));
  EXPECT_THAT(ErrorText(ProbeAfter(2s, *connector)), StartsWith("polymarket 429 retry_after=2s"));
  EXPECT_EQ(service.Requests().size(), 4U);

  const Time now = MUST(Time::ParseRfc3339("1994-11-06T08:49:30Z"));
  for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseRetryAfter(date, now), 7s) << date;
  }
  EXPECT_EQ(ParseRetryAfter("99999999999999", now), 60s);
}

TEST_F(Polymarket, RefusesAnAnswerOverTheSizeLimit) {
  const std::string largest = "1" + std::string((2 << 20) - 1, ' ');
  service.Once("/time", http::TextReply(200, largest));
  EXPECT_OK(connector->Health(ctx));
  service.Once("/time", http::TextReply(200, largest + " "));
  EXPECT_THAT(ErrorText(connector->Health(ctx)),
              AllOf(HasSubstr("（unknown，"), HasSubstr("超过上限 2097152")));
  EXPECT_THAT(ErrorText(connector->Health(ctx)), StartsWith("polymarket HTTP 404"));
}

TEST_F(Polymarket, GoesThroughTheProxyAndHidesItsCredentials) {
  const test::ScopedEnv proxy("HTTPS_PROXY", " http://ann:secret@127.0.0.1:1 ");
  const test::ScopedEnv no_proxy("NO_PROXY", "example.org");
  const auto real = PolymarketBuilder(clock, http::PublicAddressGuard({}));
  EXPECT_THAT(ErrorText(MUST(real("polymarket-2", {}))->Health(ctx)),
              AllOf(HasSubstr("（network，当前出口=proxy=env:HTTPS_PROXY=http://127.0.0.1:1）"),
                    HasSubstr("connection refused"), Not(HasSubstr("secret"))));
  EXPECT_THAT(ErrorText(real("polymarket-3", {{"proxy_url", "socks5://ann:secret@host:1"}})),
              StartsWith(R"(polymarket proxy_url "socks5://host:1" 只支持)"));
}

// The proxy is a setting, so it is judged; the environment's is the operator's own.
TEST_F(Polymarket, ReachesItsOwnProxyOnlyWhereTheGuardAdmits) {
  test::LoopbackServer proxy;
  const Json settings{{"proxy_url", proxy.url()}};
  const auto unlisted = PolymarketBuilder(clock, http::PublicAddressGuard({}));
  EXPECT_THAT(ErrorText(MUST(unlisted("polymarket-2", settings))->Health(ctx)),
              HasSubstr(R"(access to "127.0.0.1" is blocked)"));
  EXPECT_TRUE(proxy.Requests().empty());

  const auto listed = PolymarketBuilder(clock, http::PublicAddressGuard({"127.0.0.1"}));
  // The stand-in takes the connection and drops the tunnel that it is asked for.
  EXPECT_THAT(
      ErrorText(MUST(listed("polymarket-3", settings))->Health(ctx)),
      AllOf(HasSubstr("（network，当前出口=proxy=config:127.0.0.1:"), Not(HasSubstr("blocked"))));
}

}  // namespace

}  // namespace loom::corvane::connector::market
