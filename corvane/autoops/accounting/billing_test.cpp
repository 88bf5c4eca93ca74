/*
 * Tests pricing and billing against a test database, with a clock that is moved by hand. The hour
 * decides the tier, so the tests set the clock to chosen hours of one January week in China's time
 * zone. They follow usage from the hour through the cost of a row to the sums of a round, then
 * cover refused counts, counts at the integer limit and direct model calls.
 */
#include <limits>

#include <gmock/gmock.h>

#include "corvane/autoops/accounting/direct_call_billing.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/engine_database/engine_database.h"
#include "testing/log/log_capture.h"

namespace loom::corvane::autoops {
namespace {

constexpr int64_t kMillion = 1'000'000;

// The first of January 2024 was a Monday.
Time InJanuary(int day, int hour, int minute = 0) {
  return Time::FromCivil({2024, 1, day, hour, minute}, Zone::China());
}

class BillingTest : public ::testing::Test {
 protected:
  // Sorted by id, so that the tests can rely on the order of writing.
  auto Rows() const { return MUST(db_.From<model::TokenBillingRecord>(ctx_).Order("id").Find()); }

  const Context ctx_ = Context::Background();
  // Declared before billing_, which holds a reference to it and so must be destroyed first.
  test::ManualClock clock_{InJanuary(1, 9)};
  const test::EngineDatabase db_;
  Billing billing_{db_, clock_};
};

TEST(TariffTest, PeakHoursAreThoseOfWorkingDays) {
  for (const Time peak :
       {InJanuary(1, 9), InJanuary(1, 11, 59), InJanuary(1, 14), InJanuary(5, 17, 59)})
    EXPECT_TRUE(IsPeakHourBJ(peak));
  // Noon and 18:00 already count as idle, and the 6th and 7th are a weekend.
  for (const Time idle : {InJanuary(1, 8, 59), InJanuary(1, 12), InJanuary(1, 18), InJanuary(6, 10),
                          InJanuary(7, 10)})
    EXPECT_FALSE(IsPeakHourBJ(idle));
}

TEST_F(BillingTest, PricesRowsByTheHourAndSumsThem) {
  // The steps add up: Monday 9:00, Monday 12:00, then Saturday 10:00. Only the first is a peak
  // hour, so the costs are 10, 5 and 5.
  for (const Duration later : {0h, 3h, 5 * 24h - 2h}) {
    clock_.Advance(later);
    MUST(billing_.RecordUsage(
        ctx_, {{"7", "t", later == 0h ? "dev" : "qa", 3}, {kMillion, kMillion}, "ref"}));
  }
  const auto rows = Rows();
  EXPECT_EQ(std::tie(rows[0].cost, rows[1].cost, rows[2].cost), std::tuple(10, 5, 5));
  EXPECT_EQ(Json::ParseOrNull(rows[0].unit_price_snapshot),
            Json({{"unit_price", kPeakPrice}, {"peak_idle", true}, {"tier", "peak"}}));
  EXPECT_EQ(Json::ParseOrNull(rows[1].unit_price_snapshot)["tier"], "idle");

  EXPECT_EQ(MUST(billing_.TotalSpent(ctx_, "7")), 20);
  EXPECT_EQ(MUST(billing_.TotalSpent(ctx_, "8")), 0);
  EXPECT_EQ(MUST(billing_.SettleRound(ctx_, "7", 3)).total_input, 3 * kMillion);
  EXPECT_EQ(MUST(billing_.SettleRound(ctx_, "7", 4)).record_count, 0);
  EXPECT_EQ(MUST(billing_.SettleRoundByRole(ctx_, "7", 3)).size(), 2);

  // The clock still stands at an idle hour, which the flat list ignores.
  const Billing flat(db_, clock_, {.unit_price = {}, .peak_idle_pricing = false});
  EXPECT_EQ(
      flat.NewBillingRecord({.tokens = {.output = kMillion, .cache_creation = kMillion}}).cost, 3);
}

TEST_F(BillingTest, PricesCountsWhoseSumOverflows) {
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  const auto row =
      billing_.NewBillingRecord({.tokens = {.input = kMost, .output = 1, .cache_creation = kMost}});
  // The count stays at the largest int64_t. Added with wraparound, the two inputs would give -2
  // and a cost near 0.
  EXPECT_EQ(row.input_tokens, kMost);
  EXPECT_GT(row.cost, 9e12);
}

TEST_F(BillingTest, RefusesNegativeUsage) {
  // One negative count among good ones is enough.
  EXPECT_TRUE(billing_.RecordUsage(ctx_, {{"7"}, {5, 5, -1}}).error().Is(kErrNegativeTokenUsage));
  EXPECT_EQ(billing_.negative_usage_refusals(), 1);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(BillingTest, ADirectCallSplitsOffCachedTokensOrIsEstimated) {
  const test::LogCapture logs;
  DirectCallBilling direct(billing_);
  const auto cached = [](int64_t prompt, int64_t hits) {
    return llm::Consumption{
        llm::Usage{.prompt_tokens = prompt, .completion_tokens = 50, .cache_read_tokens = hits}};
  };
  // 800 cached tokens of 1000 leave 200 as input. 300 of 100 are cut to the prompt's 100. A bare
  // prompt of ten characters is estimated at 3 tokens.
  for (const auto& consumed :
       {cached(1000, 800), cached(100, 300), {.prompt = "0123456789"}, {}, {}}) {
    direct.RecordDirectCall(ctx_, {"7"}, "chat", consumed);
  }
  // Without a project the usage is logged and gets no row.
  direct.RecordDirectCall(ctx_, {}, "chat", cached(1, 0));

  std::vector<std::string> billed;
  for (const auto& row : Rows())
    billed.push_back(fmt::format("{} {} {} {}", row.log_ref, row.input_tokens,
                                 row.cache_read_tokens, row.output_tokens));
  EXPECT_THAT(billed, ::testing::ElementsAre("direct:chat 200 800 50", "direct:chat 0 100 50",
                                             "est:direct:chat 3 0 0"));
  // The two empty calls share one line in the log and leave no row.
  EXPECT_EQ(logs.Count("消耗被丢弃"), 1);
  EXPECT_EQ(logs.Count("未给出项目归因"), 1);
}

}  // namespace
}  // namespace loom::corvane::autoops
