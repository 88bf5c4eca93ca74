/*
 * Serves the health route on a loopback server and checks its exact JSON, the project count and
 * the answer while the database is down. The fixture keeps one clock, database and hub, and Ask
 * builds a new handler and server around them for each request, so that one test can ask in both
 * modes.
 */
#include "corvane/handler/health/health_handler.h"

#include "corvane/handler/surface.h"
#include "corvane/model/project_grant.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/dashboard/dashboard_viewer.h"
#include "testing/database/database.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::handler {
namespace {

class HealthTest : public ::testing::Test {
 protected:
  HealthTest() { MUST(db_.SyncSchema(Context::Background(), {&model::ProjectGrant::Table()})); }

  test::ApiAnswer Ask(bool multi_project) {
    // The surface needs a resolver to be built, but the probe is sent unsigned and without a
    // project.
    middleware::StaticGrantResolver grants("secret", "7");
    const Surface surface({.replay_window = 15min}, grants, clock_);
    // Started 65 seconds before the clock's present, which the reply gives as "1m5s".
    HealthHandler health({"1.2", clock_.Now() - 65s, multi_project}, db_, hub_, clock_);
    health.BindRoutes(surface.groups());
    const test::ServedRouter served(surface.router());
    return test::ApiClient(served.url()).Get("/health");
  }

  test::ManualClock clock_{Time::FromUnix(1700000000)};
  test::TestDatabase db_;
  ws::Hub hub_{clock_};
};

TEST_F(HealthTest, CountsConnectionsAndOnlyOnAHostItsProjects) {
  const test::DashboardViewer viewer(hub_);
  EXPECT_EQ(Ask(false).Ok().Encode(),
            R"({"status":"ok","timestamp":1700000000000,"version":"1.2","uptime":"1m5s",)"
            R"("components":{"database":"ok","agent":"not_ready","websocket":)"
            R"({"total_connections":1,"frontend_conns":1,"platform_conns":0}}})");
  // A host with no grants reports 0, whereas the single-project answer above has no such key.
  EXPECT_EQ(Ask(true).Ok()["components"]["hosted_projects"], 0);
  ASSERT_OK(db_.Create(Context::Background(), model::ProjectGrant{.project_id = "7"}));
  EXPECT_EQ(Ask(true).Ok()["components"]["hosted_projects"], 1);
}

TEST_F(HealthTest, AnswersBareWhileTheDatabaseIsDown) {
  db_.TakeDown();
  // Asks as a multi-project host, so that the missing count below is due to the database and not
  // to the mode.
  const test::ApiAnswer answer = Ask(true);
  EXPECT_EQ(answer.status, 503);
  EXPECT_FALSE(answer.json.Has("code"));
  EXPECT_EQ(answer.json["status"], "degraded");
  EXPECT_EQ(answer.json["components"]["database"], "down");
  EXPECT_FALSE(answer.json["components"].Has("hosted_projects"));
}

}  // namespace
}  // namespace loom::corvane::handler
