/*
 * Plays the platform with a loopback server and reads what the engine reports to it: heartbeats
 * from an ordinary engine, token usage from a host.
 */
#include "corvane/model/token_billing_record.h"
#include "testing/engine/test_engine.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::app {
namespace {

TEST(PlatformLink, HealthAndHeartbeatCountTheSameDashboards) {
  test::LoopbackServer platform;
  test::TestEngine engine([&](auto& config) { config.platform.callback_url = platform.url("/b"); });
  // This first heartbeat precedes the dashboard's connection, so the count of 1 has to come from a
  // later one.
  EXPECT_EQ(platform.Await().front().json["project_id"], test::kProjectID);

  auto dashboard = engine.signed_root().Connect("/ws/platform?type=platform");
  dashboard.Send({{"op", "subscribe"}, {"channel", "autoops:7:1"}});
  // Waiting for the acknowledgement makes sure the connection is established before /health is
  // asked for its count.
  dashboard.Await("subscribe_ack");
  EXPECT_EQ(engine.anonymous().Get("/health").Ok()["components"]["websocket"]["platform_conns"], 1);
  EXPECT_TRUE(engine.clock.AdvanceUntil(
      30s, [&] { return platform.Requests().back().json["ws_conns"] == 1; }));
}

TEST(PlatformLink, AHostReportsTheUsageOfItsGrantsButSendsNoHeartbeat) {
  test::LoopbackServer platform;
  platform.On("POST /usage", Json{{"code", 0}});
  test::TestEngine host([&](auto& config) {
    test::TestEngine::AsHost(config);
    config.platform.callback_url = platform.url("/beat");
    config.platform.billing_report_url = platform.url("/usage");
  });
  host.Insert(model::TokenBillingRecord{.project_id = "8", .output_tokens = 9});
  // The restarted engine finds the row already there and reports it; the text "8" arrives as the
  // number 8.
  host.Restart();

  const test::SeenRequest report = platform.Await(1, "/usage").front();
  EXPECT_EQ(report.json["project_id"], 8);
  EXPECT_EQ(report.json["output_tokens"], 9);
  // Checked only after the usage report has arrived, when the host has demonstrably been
  // reporting.
  EXPECT_TRUE(platform.Requests("/beat").empty());
}

}  // namespace
}  // namespace loom::corvane::app
