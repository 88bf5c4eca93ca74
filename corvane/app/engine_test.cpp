/*
 * Runs a whole engine through TestEngine and checks what it writes at startup, which routes exist
 * for a host, which requests need a signature, and how a shutdown ends. Stopping and restarting
 * the engine between steps lets a test change settings or rows that only the next startup reads.
 */
#include "base/core/text.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/project_config.h"
#include "testing/engine/test_engine.h"
#include "testing/log/log_capture.h"
#include "testing/loopback/raw_client.h"

namespace loom::corvane::app {
namespace {

// A new project id is written into the existing row, which keeps its id, while the name stays as
// it was first created: "7" becomes "9", but the new name in the settings is not taken over.
TEST(Engine, CreatesTheProjectRowOnceAndRekeysItForAnotherProject) {
  test::TestEngine engine;
  const auto created = MUST(engine.Rows<model::ProjectConfig>().First());
  EXPECT_EQ(created.project_id, "7");
  EXPECT_EQ(created.project_name, "测试项目");
  EXPECT_EQ(created.run_mode, "semi_auto");
  EXPECT_EQ(created.status, "active");

  // A restart with unchanged settings; a second row created here would show in the count of 1
  // below.
  engine.Restart();
  engine.config.platform.project_id = "9";
  engine.config.project.name = "另一个名字";
  engine.Restart();

  const auto rows = MUST(engine.Rows<model::ProjectConfig>().Find());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].id, created.id);
  EXPECT_EQ(rows[0].project_id, "9");
  EXPECT_EQ(rows[0].project_name, "测试项目");
}

TEST(Engine, RepairsTheKnowledgeCountersBeforeItServes) {
  test::TestEngine engine;
  // The row has to be in the database before the startup that repairs it. It claims 3 documents
  // and has none, so one base is corrected and its count becomes 0.
  engine.Stop();
  engine.Insert(model::KnowledgeBase{.kb_id = "kb", .name = "库", .doc_count = 3});
  const test::LogCapture logs;
  engine.Start();
  EXPECT_EQ(logs.Find("reconcile kb counts at startup done").value().fields["corrected"], "1");
  EXPECT_EQ(MUST(engine.Rows<model::KnowledgeBase>().First()).doc_count, 0);
}

// The two statuses tell the cases apart: 401 means that the route exists and wants a signature,
// 404 that there is no such route.
TEST(Engine, AHostHasGrantRoutesButNoProjectRowOrEdgeLink) {
  const test::TestEngine host(test::TestEngine::AsHost);
  EXPECT_EQ(MUST(host.Rows<model::ProjectConfig>().Count()), 0);
  EXPECT_EQ(host.anonymous().Get("/api/v1/instance/grants").status, 401);
  EXPECT_EQ(host.anonymous().Get("/ws/edge").status, 404);
  EXPECT_EQ(host.anonymous().Post("/api/v1/edge/register").status, 404);
}

TEST(Engine, EveryRouteButTheOpenOnesRefusesAnUnsignedRequest) {
  // These are route patterns as the router lists them, so ":token" is compared as plain text.
  constexpr std::string_view kOpen[] = {"/",
                                        "/health",
                                        "/ws",
                                        "/ws/edge",
                                        "/api/v1/edge/upload",
                                        "/api/v1/edge/register",
                                        "/api/v1/public/shares/:token/meta",
                                        "/api/v1/public/chat/stream",
                                        "/api/v1/webhook/:platform"};
  // The total is 368. A signed route that is added or removed changes it, so the number must be
  // updated with the routes.
  constexpr int kSignedRoutes = 367 + 1;  // Those below "/api/v1", and the platform's WebSocket.
  const test::TestEngine engine;
  int refused = 0;
  for (const std::string& route : engine.router().ListRoutes()) {
    // A listed route is a method and a pattern, as in "GET /health". The pattern is sent as the
    // URL with its placeholders unfilled, since the refusal is expected whatever the id.
    const auto [method, path] = *SplitOnce(route, " ");
    if (IsOneOf(path, kOpen) || path.starts_with("/web") || path.starts_with("/public/")) continue;
    const test::ApiAnswer answer = engine.anonymous().Send({.method = method, .url = path});
    EXPECT_EQ(answer.status, 401) << route;
    EXPECT_EQ(answer.code, 2004) << route;
    ++refused;
  }
  EXPECT_EQ(refused, kSignedRoutes);
  // This engine is no host, so the grant routes are missing altogether.
  EXPECT_EQ(engine.anonymous().Get("/api/v1/instance/grants").status, 404);
}

TEST(Engine, CutsOffARequestThatOutlastsTheShutdownLimitAndStillClosesDown) {
  test::TestEngine engine([](auto& config) { config.server.shutdown_timeout = 1s; });
  // The signature check waits for a body that never comes.
  const test::RawClient waiting(
      engine.port(),
      fmt::format("POST /api/v1/agent/tasks HTTP/1.1\r\nHost: engine\r\nX-Project-ID: 7\r\n"
                  "X-Timestamp: {}\r\nX-Signature: unchecked\r\nExpect: 100-continue\r\n"
                  "Content-Length: 2\r\n\r\n",
                  engine.clock.Now().Unix()));
  // The interim answer shows that the engine is already waiting for the two bytes of the body, so
  // the request is surely in progress when Stop is called.
  ASSERT_TRUE(waiting.Read("\r\n\r\n").starts_with("HTTP/1.1 100"));

  const test::LogCapture logs;
  engine.Stop();
  const std::vector<test::LoggedRecord> records = logs.FindAll();
  const auto forced =
      std::ranges::find(records, "server forced to shutdown", &test::LoggedRecord::message);
  ASSERT_NE(forced, records.end());
  EXPECT_EQ(forced->level, log::Level::kError);
  // The last record proves that Shutdown went on past the failed server stop to its end.
  EXPECT_EQ(records.back().message, "server exited");
}

}  // namespace
}  // namespace loom::corvane::app
