/*
 * Drives the paper routes through a test engine as a caller bound to project 7. The fixture stores
 * two orders for that project and one for project 8, so each test can tell the caller's own book
 * from a foreign one. The cases cover what is listed and summed, which code each bad request gets,
 * and what happens when two cancellations meet.
 */
#include "corvane/model/paper_trading.h"
#include "testing/basics/concurrently.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using model::PaperOrder, model::PaperPosition;
using ::testing::ElementsAre, ::testing::StartsWith;

class PaperApi : public ::testing::Test {
 protected:
  PaperApi() {
    // No status is given, and the counts below expect this order under pending_review.
    engine.Insert(PaperOrder{.project_id = 7, .order_uid = "waiting", .review_node_id = 5});
    engine.Insert(PaperOrder{.project_id = 7, .order_uid = "done", .status = "filled"});
    engine.Insert(PaperOrder{.project_id = 8, .order_uid = "foreign"});
  }
  test::ApiAnswer Get(const std::string& path) { return engine.api().Get("/ledger/paper/" + path); }
  test::ApiAnswer Cancel(const std::string& uid) {
    return engine.api().Post("/ledger/paper/orders/" + uid + "/cancel");
  }

  test::TestEngine engine;
};

TEST_F(PaperApi, ShowsOnlyTheCallersBook) {
  for (const uint64_t project : {7U, 8U}) {
    engine.Insert(
        PaperPosition{.project_id = project, .qty = 3, .avg_price = 0.41, .mark_price = 0.57});
  }
  engine.Insert(PaperPosition{.project_id = 7, .status = "closed"});

  const Json open = Get("positions").Ok();
  // 3 × 0.57 = 1.71 for the one open position of project 7; its gain is 3 × (0.57 - 0.41) = 0.48.
  // Project 8 holds the same position, so a leak would show as a second element.
  EXPECT_THAT(test::Pluck(open["positions"], "market_value"), ElementsAre("1.71"));
  EXPECT_EQ(open["unrealized_pnl_sum"], 0.48);
  const Json all = Get("positions?status=all&limit=200").Ok();
  EXPECT_EQ(all["count"], 2);
  EXPECT_EQ(all["total_open"], 1);

  const Json orders = Get("orders?status=filled").Ok();
  EXPECT_THAT(test::Pluck(orders["orders"], "order_uid"), ElementsAre("done"));
  // The filter asked for filled only, yet the counts still include the pending order.
  EXPECT_EQ(orders["status_counts"], (Json{{"pending_review", 1}, {"filled", 1}}));

  const Json summary = Get("summary?project_id=7").Ok();
  EXPECT_EQ(summary["summary"]["pool"]["cash"], 10000);
  EXPECT_EQ(summary["summary"]["pending_orders"], 1);
  EXPECT_EQ(summary["touches_real_ledger"], false);
}

TEST_F(PaperApi, RefusesBadRequests) {
  EXPECT_THAT(Get("summary?project_id=8").Summary(), StartsWith("403 3000 禁止跨项目操作"));
  EXPECT_EQ(Get("orders?limit=ten").Summary(),
            "400 1000 [1001] limit 需为 1..200 的整数，收到 ten");
  EXPECT_EQ(Get("positions?offset=-1").code, 1000);
  // Both parameters are wrong; 1001 shows that the status is judged first.
  EXPECT_EQ(Get("positions?status=x&limit=0").code, 1001);
  EXPECT_EQ(Get("orders?status=open").code, 1001);
  EXPECT_EQ(Cancel(std::string(65, 'x')).code, 1001);
  // An order of another project is answered as not found, not as forbidden.
  EXPECT_EQ(Cancel("foreign").code, 4000);
  EXPECT_EQ(Cancel("done").code, 3001);
}

TEST_F(PaperApi, LetsOneOfTwoCancellationsWin) {
  auto answers = test::Concurrently(2, [&](size_t) { return Cancel("waiting"); });
  // Either thread may win, so the answers are sorted by code: the success comes first and the
  // conflict second.
  std::ranges::sort(answers, {}, &test::ApiAnswer::code);
  EXPECT_EQ(answers[0].Ok()["order"]["status"], "cancelled");
  EXPECT_EQ(answers[0].data["cancelled_by"], "u42");
  EXPECT_THAT(answers[1].Summary(), StartsWith("409 3001"));
}

}  // namespace

}  // namespace loom::corvane::handler
