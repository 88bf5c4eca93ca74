#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/model/event.h"
#include "testing/engine/test_engine.h"
#include "testing/market/market_stand_in.h"

namespace loom::corvane::tools {
namespace {

using test::ErrorText;
using ::testing::HasSubstr, ::testing::MatchesRegex, ::testing::StartsWith;

std::string Condition(int number) { return fmt::format("0x{:08x}", number); }

// A page with one event that has the markets `first` to `last`.
Json Page(int first, int last, std::string_view next_cursor) {
  Json markets;
  for (int i = first; i <= last; ++i) {
    markets.Push({{"conditionId", Condition(i)},
                  {"question", fmt::format("Q{}", i)},
                  {"outcomes", R"(["Yes"])"},
                  {"clobTokenIds", fmt::format(R"(["{}"])", i)}});
  }
  const Json event{{"slug", fmt::format("e{}", first)}, {"markets", markets}};
  return {{"events", Json::Array({event})}, {"next_cursor", next_cursor}};
}

Json Fact(std::string_view id) {
  return {
      {"event_type", " X.Post "}, {"source_event_id", id}, {"title", "t"}, {"source", "forged"}};
}

class MarketdataTools : public ::testing::Test {
 protected:
  MarketdataTools() {
    Connect();
    market.SetPrice("0.40");
    market.On("/v2/resolutions", Json::Object());
    market.On("/events/keyset", Page(1, 1, ""));
  }
  connector::Registry& registry() { return engine.Get<wiring::Connectors>().registry; }
  void Connect() { market.Connect(registry(), engine.clock); }

  Result<Json> Call(std::string_view tool, const Json& arguments = Json::Object()) {
    const auto& tools = engine.Get<wiring::ModelAccess>().tool_registry;
    return Json::Parse(TRY(tools.Execute(run, tool, arguments.Encode())));
  }
  Json PollWhenDue() {
    engine.clock.Advance(375s);
    return MUST(Call("marketdata_poll"));
  }
  Result<Json> Emit(const std::vector<Json>& events) {
    return Call("marketdata_emit_events", {{"events", events}});
  }
  std::vector<model::Event> Events(std::string_view type) {
    return MUST(engine.Rows<model::Event>().Where("event_type = ?", type).Order("id").Find());
  }

  test::MarketStandIn market;
  test::TestEngine engine;
  Context run = llm::WithRoundID(engine.ctx, 17).With(llm::RunScope{"7", "scout"});
};

TEST_F(MarketdataTools, PollsWithinItsBudgetAndGoesOnAfterARestart) {
  market.Once("/events/keyset", Page(1, 15, "p2"));
  market.Once("/events/keyset", Page(16, 30, "p3"));
  const Json first = MUST(Call("marketdata_poll"));
  EXPECT_EQ(first["inserted"], 21);
  EXPECT_EQ(first["watch_total"], 20);
  EXPECT_EQ(Events("market.new").at(0).source_event_id, "7:0x00000001:new");
  EXPECT_EQ(market.Requests().size(), 23U);
  EXPECT_EQ(MUST(engine.Rows<model::ConnectorAuditLog>()
                     .Where("agent_id = 'system:marketdata-poller'")
                     .Count()),
            23);

  engine.Restart();
  EXPECT_TRUE(registry().GetActiveByProvider("polymarket").has_value());
  Connect();
  EXPECT_THAT(MUST(Call("marketdata_poll"))["reason"].String(),
              StartsWith("未到轮询窗口：间隔 5m0s"));
  EXPECT_EQ(PollWhenDue()["candidates"], 0);
  EXPECT_EQ(market.Requests("/events/keyset").back().query.Get("after_cursor"), "p3");
}

TEST_F(MarketdataTools, ReportsMovesAndResolutionsOnce) {
  PollWhenDue();
  market.SetPrice("0.43");
  const Json row{{"condition_id", Condition(1)}, {"status", "resolved"}};
  market.On("/v2/resolutions", Json{{"data", Json::Array({row})}});
  EXPECT_EQ(PollWhenDue()["inserted"], 2);
  EXPECT_EQ(Events("price.move").at(0).title, "[price.move] Q1 Yes 0.4000→0.4300（相对 +7.5%）");
  EXPECT_THAT(Events("market.resolve").at(0).content, HasSubstr("payouts 缺席"));

  market.SetPrice("0.44");
  EXPECT_EQ(PollWhenDue()["candidates"], 0);
  market.SetPrice("1.2");
  EXPECT_EQ(PollWhenDue()["skipped_notes"], Json::Array({"价位形态异常 token=1 值=1.2"}));
}

TEST_F(MarketdataTools, KeepsItsPlaceWhenARoundFailsOrIsHindered) {
  market.Once("/events/keyset", Page(1, 1, "p2"));
  market.Once("/v2/resolutions", http::TextReply(500, "down"));
  EXPECT_THAT(ErrorText(Call("marketdata_poll")),
              StartsWith("marketdata_poll: marketdata 结算态查询失败"));

  market.Once("/events/keyset", Page(1, 1, "p2"));
  market.Once("/events/keyset", [&](http::Request&) {
    MUST(registry().SetStatus(engine.ctx, market.kConnectorID, "inactive"));
    return http::TextReply(200, "{}");
  });
  const Json hindered = MUST(Call("marketdata_poll"));
  EXPECT_EQ(hindered["inserted"], 1);
  EXPECT_THAT(hindered["reason"].String(), StartsWith("本轮有 1 项降级"));
  ASSERT_OK(registry().SetStatus(engine.ctx, market.kConnectorID, "active"));
  EXPECT_EQ(PollWhenDue()["cursor_before"], "");
}

TEST_F(MarketdataTools, StampsEmittedFactsAndStoresThemOnce) {
  const Json result =
      MUST(Emit({Fact("t1"), Fact("7:t1"), Fact("12:t1"), Json(3), Fact(std::string(128, 'x'))}));
  EXPECT_EQ(result["duplicates"], 1);
  EXPECT_THAT(result["rejected"][0].String(), HasSubstr("带了别的项目前缀"));
  EXPECT_EQ(result["rejected"][1], "3: 数组元素不是对象");
  const auto events = Events("x.post");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].source + " " + events[0].source_event_id, "x 7:t1");
  EXPECT_EQ(Json::ParseOrNull(events[0].raw_payload)["caller_agent"], "scout");
  EXPECT_THAT(events[1].source_event_id, MatchesRegex("7:s[0-9a-f]{40}"));
  EXPECT_THAT(ErrorText(Emit({Fact("")})), HasSubstr("本批 1 条全部被拒：0: source_event_id 必填"));
}

TEST_F(MarketdataTools, LimitsCallsRoundsAndProjects) {
  EXPECT_THAT(ErrorText(Emit(std::vector(11, Fact("t")))), HasSubstr("单次最多 10 条"));
  for (const int used : {0, 10, 20, 30})
    EXPECT_EQ(MUST(Emit(std::vector(10, Fact("t"))))["round_used"], used);
  EXPECT_THAT(ErrorText(Emit({Fact("t")})),
              HasSubstr("已用 40，本轮申请 1，轮次标识=round:round:17"));
  run = llm::WithRoundID(run, 18);
  EXPECT_OK(Emit({Fact("t")}));
  EXPECT_THAT(ErrorText(Call("marketdata_emit_events", {{"project_id", 8}})),
              StartsWith("[权限拒绝]"));
  EXPECT_EQ(ErrorText(Call("marketdata_poll", {{"limit", 201}})),
            "marketdata_poll: limit=201 越界（0-200）");
}

}  // namespace

}  // namespace loom::corvane::tools
