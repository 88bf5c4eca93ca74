#include "base/core/text.h"
#include "testing/basics/concurrently.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

class Wallet : public testing::Test {
 protected:
  test::ApiAnswer Recharge(double amount, std::string_view reference = "") const {
    return api_.Post("/ledger/recharge", {{"amount", amount}, {"reference", reference}});
  }
  test::ApiAnswer Consume(double amount, std::string_view category = "image") const {
    return api_.Post("/ledger/consume", {{"amount", amount}, {"category", category}});
  }
  Json Balance() const { return api_.Get("/ledger/balance").Ok(); }
  int64_t AlertCount() const { return MUST(platform_.Rows<model::BalanceAlertRecord>().Count()); }

  test::Platform platform_{[](auto& config) { config.jwt.access_expiry = Days(1); }};
  const test::ApiClient api_ = platform_.SignUp("ann").api;
};

TEST_F(Wallet, OneReferenceCreditsOnceEvenWhenTheWalletIsNew) {
  const auto lines =
      test::Concurrently(8, [&](size_t) { return Recharge(30, "order-1").Ok()["id"]; });
  EXPECT_THAT(lines, testing::Each(lines.front()));
  EXPECT_EQ(Recharge(99, "order-1").Ok()["amount"], 30);
  EXPECT_EQ(Balance()["balance"], 30);
  EXPECT_EQ(Balance()["total_in"], 30);
}

TEST_F(Wallet, SimultaneousDebitsStopAtZero) {
  Recharge(100).Ok();
  const auto answers = test::Concurrently(20, [&](size_t) { return Consume(10).Summary(); });
  EXPECT_EQ(std::ranges::count(answers, "200 0 success"), 10);
  EXPECT_EQ(std::ranges::count(answers, "400 1000 平台余额不足"), 10);

  EXPECT_EQ(Balance()["balance"], 0);
  EXPECT_EQ(Balance()["total_out"], 100);
  EXPECT_THAT(
      MUST(platform_.Rows<model::PlatformTransaction>().Order("id").Pluck<double>("balance_after")),
      testing::ElementsAre(100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0));
  EXPECT_EQ(api_.Get("/ledger/alert").Ok()["alert_type"], "suspend");
  EXPECT_EQ(AlertCount(), 1);
}

TEST_F(Wallet, RefusesAmountsAndCategoriesOutOfRange) {
  EXPECT_EQ(Recharge(-1).code, 1002);
  EXPECT_EQ(Recharge(1'000'000.01).Summary(), "400 1000 单笔充值金额不能超过 1000000 元");
  EXPECT_EQ(Recharge(1'000'000).code, 0);
  // A text longer than its column is refused before the database, in characters as it counts.
  EXPECT_EQ(Recharge(5, std::string(100'000, 'r')).Summary(),
            "400 1001 「reference」长度不能超过 128 个字符");
  EXPECT_EQ(Recharge(5, Repeat("单", 129)).code, 1001);
  EXPECT_EQ(Recharge(5, Repeat("单", 128)).code, 0);
  EXPECT_EQ(Consume(-5).message, "消费金额必须为正数");
  EXPECT_EQ(Consume(5, "Token").message, "非法的消费类别: Token");
  // Far more than any wallet holds is more than this one holds, not nothing.
  EXPECT_EQ(Consume(1e308).Summary(), "400 1000 平台余额不足");
}

// The wallet keeps four places: what it would keep as nothing is refused as nothing is, and every
// line is answered as it is stored.
TEST_F(Wallet, AnswersAmountsAsTheWalletKeepsThem) {
  EXPECT_EQ(Recharge(0).Summary(), "400 1002 「金额」不能为空");
  EXPECT_EQ(Recharge(0.00001).Summary(), "400 1002 「金额」必须大于 0");
  EXPECT_EQ(Balance()["balance"], 0);

  EXPECT_EQ(Recharge(0.1).Ok()["balance_after"], 0.1);
  EXPECT_EQ(Recharge(0.2).Ok()["balance_after"], 0.3);
  const Json line = Recharge(0.00015).Ok();
  EXPECT_EQ(line["amount"], 0.0002);
  EXPECT_EQ(line["balance_after"], 0.3002);
  EXPECT_EQ(Consume(0.00001).Summary(), "400 1000 消费金额必须为正数");
  EXPECT_EQ(Consume(0.00015).Ok()["amount"], -0.0002);

  const auto stored = MUST(platform_.Rows<model::PlatformTransaction>().Order("id").Find());
  ASSERT_EQ(stored.size(), 4);
  EXPECT_EQ(line["id"], stored[2].id);
  EXPECT_EQ(stored[2].amount, 0.0002);
  EXPECT_EQ(stored[3].balance_after, 0.3);
  EXPECT_EQ(Balance()["balance"], 0.3);
  EXPECT_EQ(Balance()["total_in"], 0.3002);
  EXPECT_EQ(Balance()["total_out"], 0.0002);
}

TEST_F(Wallet, ALowBalanceIsRecordedOnceInSixHours) {
  Recharge(150).Ok();
  for (const double past_its_column : {1e30, 9223372036854775808.0, 1e308, 1e8}) {
    EXPECT_EQ(api_.Put("/ledger/balance/threshold", {{"threshold", past_its_column}}).Summary(),
              "400 1001 「alert_threshold」超出范围：绝对值须小于 100000000（10 的 8 次方）");
  }
  api_.Put("/ledger/balance/threshold", {{"threshold", 100}}).Ok();
  EXPECT_EQ(api_.Get("/ledger/alert").Ok(),
            Json({{"alert", false}, {"balance", 150}, {"threshold", 100}}));
  Consume(70).Ok();
  Consume(1).Ok();
  EXPECT_EQ(api_.Get("/ledger/alert").Ok()["message"],
            "余额 80.00 元已低于预警阈值 100.00 元，请及时充值");
  platform_.clock().Advance(6h);
  Consume(1).Ok();
  EXPECT_EQ(AlertCount(), 2);
}

TEST_F(Wallet, ListsOnlyItsOwnJournalNewestFirst) {
  platform_.SignUp("bob").api.Post("/ledger/recharge", {{"amount", 5}}).Ok();
  Recharge(10).Ok();
  platform_.clock().Advance(1h);
  Consume(1, "video").Ok();

  const Json page = api_.Get("/ledger/transactions?page=0&per_page=500&end=soon").Ok();
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["per_page"], 50);
  EXPECT_EQ(page["list"][0]["description"], "video 消费");
  const http::Query earlier{{"end", (platform_.clock().Now() - 1min).Rfc3339()}};
  for (const std::string& query : {earlier.Encode(), std::string("type=recharge")}) {
    EXPECT_EQ(api_.Get("/ledger/transactions?" + query).Ok()["list"],
              Json::Array({page["list"][1]}))
        << query;
  }
}

}  // namespace
}  // namespace loom::platform::handler
