/*
 * Runs the webhook routes through a test engine, with loopback servers as the receiving ends. The
 * first test follows a single webhook through creation, delivery, update, failed delivery and
 * deletion, so each block depends on the row and the `hook` object that the block before it left
 * behind. The second test saves six loopback targets, checks that deliveries to them are blocked,
 * then changes the setting, restarts the engine and sends the same six again.
 */
#include <gmock/gmock.h>

#include "corvane/model/webhook_config.h"
#include "testing/engine/test_engine.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::handler {
namespace {

using ::testing::AllOf, ::testing::EndsWith, ::testing::HasSubstr, ::testing::Not,
    ::testing::StartsWith;

TEST(Webhooks, KeepTheTokenForDeliveriesOnly) {
  test::LoopbackServer target;
  test::TestEngine engine(test::TestEngine::AllowLoopback);
  const auto api = engine.api();
  // 100 characters are within the limit of 128; the refused request further down uses 129, and the
  // row count of 1 shows that it stored nothing.
  const std::string token(100, 't');
  Json hook{{"name", "ci"}, {"url", target.url("/in")}};
  const Json first{{"secret_token", token}, {"events", Json::Array({"a"})}, {"enabled", false}};
  const Json created = api.Post("/webhooks", Json(hook).Merge(first)).Ok();
  EXPECT_EQ(created["enabled"], false);
  EXPECT_EQ(created["secret_token"], "");
  // The token must not leave through the API in either form: replies give an empty string, while
  // the row holds a value with the `enc::` prefix.
  EXPECT_THAT(MUST(engine.Rows<model::WebhookConfig>().First()).secret_token, StartsWith("enc::"));
  EXPECT_THAT(api.Get("/webhooks").body, Not(HasSubstr("enc::")));
  EXPECT_EQ(api.Get("/webhooks").Ok()[size_t{0}]["secret_token"], "");
  EXPECT_EQ(api.Post("/webhooks", Json(hook).Set("secret_token", std::string(129, 't'))).Summary(),
            "400 1001 「secret_token」长度不能超过 128 个字符");
  EXPECT_EQ(MUST(engine.Rows<model::WebhookConfig>().Count()), 1);

  // The target has no answer set up for `/in` yet, so it replies 404: the delivery completes, but
  // `ok` is false. The webhook was saved as disabled, and a test delivery goes out all the same.
  EXPECT_EQ(api.Post("/webhooks/1/test").Ok(),
            (Json{{"ok", false}, {"status_code", 404}, {"message", "投递完成"}}));
  EXPECT_EQ(target.Await()[0].headers.Get("X-Webhook-Token"), token);
  EXPECT_EQ(target.Await()[0].json["event"], "webhook.test");

  // Fields left out of an update differ: `enabled` becomes true, `events` keeps its value, and the
  // token is cleared, as the missing header below shows.
  const Json updated = api.Post("/webhooks", hook.Set("id", 1)).Ok();
  EXPECT_EQ(updated["enabled"], true);
  EXPECT_EQ(updated["events"], Json::Array({"a"}));
  target.On("POST /in", Json::Object());
  EXPECT_EQ(api.Post("/webhooks/1/test").Ok()["ok"], true);
  EXPECT_FALSE(target.Await(2)[1].headers.Has("X-Webhook-Token"));
  // An empty list that is sent replaces the stored events, unlike a list that is left out.
  api.Post("/webhooks", Json(hook).Set("events", Json::Array())).Ok();
  EXPECT_EQ(api.Get("/webhooks").Ok()[size_t{0}]["events"], Json::Array());

  // Saving accepts both bad addresses; they only show at delivery, as a failed delivery for the
  // closed port and as a 400 for the one that does not parse.
  api.Post("/webhooks", hook.Set("url", "http://127.0.0.1:1/")).Ok();
  EXPECT_THAT(api.Post("/webhooks/1/test").Ok()["message"].String(), StartsWith("投递失败: "));
  api.Post("/webhooks", hook.Set("url", "http://[")).Ok();
  EXPECT_THAT(api.Post("/webhooks/1/test").Summary(), StartsWith("400 1001 回调地址无效: "));

  EXPECT_EQ(api.Post("/webhooks/1%20OR%201=1/test").code, 4000);
  EXPECT_EQ(api.Delete("/webhooks/1").message, "已删除");
  EXPECT_EQ(api.Delete("/webhooks/1").code, 4000);
  // `hook` still carries id 1, so posting it after the deletion fails and does not create a new
  // row.
  EXPECT_EQ(api.Post("/webhooks", hook).code, 4000);
}

// Every way to write this machine's address, against stand-ins that must hear nothing until the
// setting allows them.
TEST(Webhooks, ReachThisMachineOnlyWhereTheSettingAllowsIt) {
  test::LoopbackServer target;
  test::LoopbackServer target6("::1");
  test::TestEngine engine;
  const auto api = engine.api();
  const std::string port = std::to_string(target.port());
  api.Post("/webhooks", {{"name", "h"}, {"url", target6.url("/in")}}).Ok();
  for (const std::string host : {"127.0.0.1", "localhost", "127.1", "2130706433", "0x7f000001"}) {
    api.Post("/webhooks", {{"name", "h"}, {"url", "http://" + host + ":" + port + "/in"}}).Ok();
  }
  for (int id = 1; id <= 6; ++id) {
    const Json delivery = api.Post(fmt::format("/webhooks/{}/test", id)).Ok();
    EXPECT_EQ(delivery["ok"], false) << id;
    EXPECT_THAT(delivery["message"].String(),
                AllOf(StartsWith("投递失败: "), EndsWith(" is blocked")))
        << id;
  }
  EXPECT_TRUE(target.Requests().empty());
  EXPECT_TRUE(target6.Requests().empty());

  // Only the two plain addresses are listed, yet all six webhooks must now get through, so the
  // other spellings have to be matched by the address they lead to.
  engine.config.outbound.allowed_hosts = {"127.0.0.1", "::1"};
  engine.Restart();
  for (int id = 1; id <= 6; ++id) {
    EXPECT_EQ(engine.api().Post(fmt::format("/webhooks/{}/test", id)).Ok()["message"], "投递完成")
        << id;
  }
  EXPECT_EQ(target.Requests("POST /in").size(), 5);
  EXPECT_EQ(target6.Requests("POST /in").size(), 1);
}

}  // namespace
}  // namespace loom::corvane::handler
