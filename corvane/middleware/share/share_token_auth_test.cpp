/*
 * Runs the share middleware over a loopback server and a test database. The fixture creates one
 * enabled share, and its route answers with the share's id and the visitor's address, so a test
 * can see what the middleware left on the request. Tests change that row between requests to bring
 * about each refusal. Time moves only through the manual clock.
 */
#include "corvane/middleware/share/share_token_auth.h"

#include "corvane/errors/errors.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/database/database.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::middleware {
namespace {

using model::ShareConfig;
using model::ShareUsageLog;

class ShareTokenAuthTest : public testing::Test {
 protected:
  // Fills the database and router, and hands the router over ready to serve. It runs once, while
  // served_ is being constructed.
  const http::Router& Bound() {
    MUST(db_.SyncSchema(ctx_, {&ShareConfig::Table(), &ShareUsageLog::Table()}));
    MUST(db_.Create(ctx_, ShareConfig{.share_id = "s1",
                                      .token_hash = repository::HashShareToken("token"),
                                      .enabled = true}));
    router_.Root()
        .With(ShareTokenAuth(repository::ShareRepository(db_), clock_))
        .Post("/chat", [](http::Request& request) {
          const auto* visit = request.Get<ShareVisit>();
          return http::Ok(visit->share.share_id + " " + visit->ip);
        });
    return router_;
  }

  db::Query<ShareConfig> Share() const { return db_.From<ShareConfig>(ctx_).Where("TRUE"); }

  // The order of these members matters: Bound() runs in the initializer of served_ and uses ctx_,
  // clock_, db_ and router_, so these must be declared above it.
  const Context ctx_ = Context::Background();
  test::ManualClock clock_;
  test::TestDatabase db_;
  http::Router router_;
  test::ServedRouter served_{Bound()};
  const test::ApiClient stranger_{served_.url()};
  const test::ApiClient visitor_ = stranger_.With("X-Share-Token", "token");
};

TEST_F(ShareTokenAuthTest, AdmitsOnlyALiveLink) {
  EXPECT_EQ(stranger_.Post("/chat").code, kErrUnauthorized);
  EXPECT_EQ(stranger_.Post("/chat?share_token=wrong").code, kErrUnauthorized);
  EXPECT_EQ(stranger_.Post("/chat?share_token=token").Ok(), "s1 127.0.0.1");
  // The header wins over the query, so the wrong token in the query does no harm here.
  EXPECT_EQ(visitor_.Post("/chat?share_token=wrong").code, 0);

  MUST(Share().Update({{"expire_at", clock_.Now() - 1s}}));
  EXPECT_EQ(visitor_.Post("/chat").Summary(), "403 3000 该分享已过期");
  // The share is still expired at this point, so this also pins that the disabled check comes
  // first.
  MUST(Share().Update({{"enabled", false}}));
  EXPECT_EQ(visitor_.Post("/chat").Summary(), "403 3000 该分享已停用");
  MUST(Share().Delete());
  EXPECT_EQ(visitor_.Post("/chat").code, kErrUnauthorized);
}

TEST_F(ShareTokenAuthTest, LimitsEachAddressPerMinuteAndTheLinkPerDay) {
  // A rate limit of 0 falls back to the default of 10, which the loop below uses up exactly.
  MUST(Share().Update({{"rate_limit_per_min", 0}, {"daily_limit", 1}}));
  // All ten pass in spite of the daily limit of 1, because the quota counts usage logs and this
  // route writes none.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(visitor_.Post("/chat").code, 0);
  EXPECT_EQ(visitor_.Post("/chat").message, "请求过于频繁，请稍后再试");
  // Another address has a count of its own, so it is admitted while the first is still held back.
  EXPECT_EQ(visitor_.With("X-Forwarded-For", "1.2.3.4").Post("/chat").Ok(), "s1 1.2.3.4");
  clock_.Advance(1min);
  EXPECT_EQ(visitor_.Post("/chat").code, 0);

  // One logged use reaches the daily limit of 1, since the count must stay below it.
  MUST(db_.Create(ctx_, ShareUsageLog{.share_id = "s1", .status = model::ShareUsageStatus::kOk}));
  EXPECT_EQ(visitor_.Post("/chat").message, "该分享今日问答次数已达上限");
  // Without its table the count fails, and the visitor is let through. This is only the third
  // request since the clock advanced, so the rate limit plays no part.
  MUST(db_.Exec(ctx_, "DROP TABLE share_usage_logs"));
  EXPECT_EQ(visitor_.Post("/chat").code, 0);
}

}  // namespace
}  // namespace loom::corvane::middleware
