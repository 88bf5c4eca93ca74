/*
 * Runs the real heartbeat service against a loopback server, a test database and a manual clock,
 * and checks the requests that arrive. The fixture prepares the table and the endpoint before a
 * test calls Start, because the first beat goes out at once. Later beats are driven by moving the
 * clock, while the database is taken down, brought back or locked between them.
 */
#include "corvane/service/platformlink/heartbeat.h"

#include "corvane/model/task_queue.h"
#include "protocol/signature.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/database/database.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::platformlink {
namespace {

class HeartbeatTest : public ::testing::Test {
 protected:
  HeartbeatTest() {
    MUST(db_.SyncSchema(ctx_, {&model::TaskQueue::Table()}));
    platform_.On("POST /beat", Json{{"code", 0}});
  }

  // The number of requests is taken before the clock moves, so the wait is for a new beat and not
  // for one already received. The timers are awaited first, since an advance made before the
  // service has set its timer could miss it. The 30s match the service's default interval.
  Json NextBeat() {
    const size_t seen = platform_.Requests().size();
    EXPECT_TRUE(clock_.AwaitTimers());
    clock_.Advance(30s);
    return platform_.Await(seen + 1).back().json;
  }

  const Context ctx_ = Context::Background();
  test::ManualClock clock_{Time::FromUnix(1700000000)};
  test::TestDatabase db_;
  test::LoopbackServer platform_;
  ws::Hub hub_{clock_};
  // Started 3722.5 seconds before the clock's present time. That is 1h 2m 2.5s, which the first
  // test expects to see rounded to "1h2m3s".
  HeartbeatService heartbeat_{
      {.callback_url = platform_.url("/beat"), .project_id = "7", .hmac_secret = "secret"},
      db_,
      hub_,
      clock_,
      clock_.Now() - 3722500ms};
};

TEST_F(HeartbeatTest, BeatsSignedAtStartAndAtEachIntervalAlsoWithoutADatabase) {
  const test::DashboardViewer viewer(hub_);
  ASSERT_OK(db_.Create(ctx_, model::TaskQueue{.task_id = "a", .status = "pending"}));
  heartbeat_.Start();

  const test::SeenRequest first = platform_.Await().front();
  EXPECT_EQ(first.headers.Get("X-Project-ID"), "7");
  EXPECT_EQ(first.headers.Get("X-Timestamp"), "1700000000");
  EXPECT_EQ(first.headers.Get("X-Signature"),
            protocol::ComputeSignature("secret", "1700000000", first.body));
  // The viewer accounts for the one connection and the created row for the one pending task. The
  // CPU share is 0 because a first sample has nothing to compare with. The text stops at the
  // memory share, which depends on the machine.
  EXPECT_THAT(first.body,
              ::testing::StartsWith(
                  R"({"project_id":"7","status":"ok","timestamp":1700000000000,"version":"dev",)"
                  R"("uptime":"1h2m3s","db_status":"ok","ws_conns":1,"pending_tasks":1,)"
                  R"("running_tasks":0,"cpu_percent":0,"mem_percent":)"));
  EXPECT_GT(first.json["disk_percent"].Double(), 0);
  EXPECT_GT(first.json["goroutines"].Int(), 1);

  db_.TakeDown();
  const Json degraded = NextBeat();
  EXPECT_EQ(degraded["status"], "degraded");
  EXPECT_EQ(degraded["db_status"], "down");
  db_.BringUp();
  EXPECT_EQ(NextBeat()["status"], "ok");
}

TEST_F(HeartbeatTest, ReportsADatabaseThatHangs) {
  // The wait for the beat has to stay inside the transaction, because its end releases the lock.
  // The service works through db_ and not tx, so its counts are held up by that lock.
  ASSERT_OK(db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.Exec(ctx_, "LOCK TABLE task_queue"));
    heartbeat_.Start();
    EXPECT_EQ(platform_.Await().front().json["db_status"], "down");
    return {};
  }));
}

}  // namespace
}  // namespace loom::corvane::platformlink
