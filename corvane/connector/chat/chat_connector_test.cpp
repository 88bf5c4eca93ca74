/*
 * Runs the Feishu, Telegram, DingTalk, Slack and Discord connectors against a loopback server and
 * checks the exact requests they send and the messages they pass on. A test first sets the
 * server's answers, standing ones with On and one-time ones with Once, then runs a tool through
 * Run or starts receiving with Collect. Time comes from a manual clock, so token expiry,
 * signatures and heartbeats happen when a test moves it. Messages and gateway frames arrive on
 * other threads, so tests wait for them by index through Collected.
 */
#include <gmock/gmock.h>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/http/websocket.h"
#include "corvane/connector/chat/dingtalk.h"
#include "corvane/connector/chat/discord.h"
#include "corvane/connector/chat/feishu.h"
#include "corvane/connector/chat/slack.h"
#include "corvane/connector/chat/telegram.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::connector {
namespace {

using ::testing::HasSubstr, ::testing::Not, ::testing::StartsWith;

// What other threads have handed over so far.
template <typename T>
class Collected {
 public:
  void Add(T item) {
    const std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Gives a copy, so a caller can read it without the lock while other threads go on adding.
  std::vector<T> items() const {
    const std::lock_guard lock(mutex_);
    return items_;
  }
  T Await(size_t index) const {
    // A wait that runs out only records a failure here; at() then throws instead of reading past
    // the end.
    EXPECT_TRUE(test::Eventually([&] { return items().size() > index; }));
    return items().at(index);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

struct GatewayStandIn final : http::WebSocketListener {
  // The greeting goes out before the socket is published, so whatever a test sends on an awaited
  // socket comes after it. Its interval of 1000 ms matches the 1 s steps in which the gateway test
  // moves the clock.
  void OnOpen(std::shared_ptr<http::WebSocket> socket) override {
    socket->TrySend(R"({"op": 10, "d": {"heartbeat_interval": 1000}})");
    sockets.Add(std::move(socket));
  }
  void OnMessage(std::string message) override { frames.Add(Json::ParseOrNull(message)); }
  void OnClose(std::vector<http::SharedMessage>) override {}

  Collected<std::shared_ptr<http::WebSocket>> sockets;
  Collected<Json> frames;
};

class ChatTest : public ::testing::Test {
 protected:
  // "done", or the reason of either kind of failure.
  std::string Run(ConnectorInstance& connector, std::string tool, Json params) {
    // The two kinds of failure stay distinguishable: an error returned by the call gets the prefix
    // "error: ", while a result that is not done gives its own text bare, as "slack error:
    // not_in_channel" does.
    const auto result = connector.ExecuteApproved(ctx, {.tool = tool, .params = params});
    if (!result) return "error: " + result.error().text();
    return result->done() ? result->status : result->error;
  }
  test::SeenRequest Last() const { return service.Requests().back(); }
  InboundMessageHandler Collect() {
    return [this](const Context&, const InboundMessage& message) -> Result<void> {
      received.Add(message);
      return {};
    };
  }

  const Context ctx = Context::Background();
  // Shared by the Telegram, Slack and Discord tests. The gateway test mentions the id "app" so
  // that its messages count as mentions of this bot.
  const Json bot{{"bot_token", "T0K"}, {"application_id", "app"}};
  test::ManualClock clock;
  Collected<InboundMessage> received;
  test::LoopbackServer service;
};

TEST_F(ChatTest, FeishuKeepsItsTokenAndItsPaths) {
  constexpr auto kAuth = "POST /open-apis/auth/v3/tenant_access_token/internal";
  service.On("*", Json{{"code", 0}});
  service.On(kAuth, Json{{"tenant_access_token", "t1"}, {"expire", 7200}});
  FeishuConnector feishu("feishu", {{"app_id", "a"}, {"app_secret", "s"}}, clock, service.url());

  // The "&" would start a second query parameter if it were sent unescaped, so the target must
  // show it as %26.
  const Json card{{"receive_id_type", "a&b"}, {"receive_id", "oc"}, {"card", {{"x", 1}}}};
  EXPECT_EQ(Run(feishu, "send_card", card), "done");
  EXPECT_EQ(Last().target, "/open-apis/im/v1/messages?receive_id_type=a%26b");
  EXPECT_EQ(Last().headers.Get("Authorization"), "Bearer t1");
  // The card travels as a string of JSON inside the JSON body, hence the escaped quotes.
  EXPECT_EQ(Last().body, R"({"receive_id":"oc","msg_type":"interactive","content":"{\"x\":1}"})");
  // The slash and the question mark are escaped, so the id stays one segment of the path. A bare
  // ".." holds nothing to escape and is refused instead.
  EXPECT_EQ(Run(feishu, "reply_thread", {{"message_id", "../x?"}, {"content", "c"}}), "done");
  EXPECT_EQ(Last().target, "/open-apis/im/v1/messages/..%2Fx%3F/reply");
  EXPECT_THAT(Run(feishu, "reply_thread", {{"message_id", ".."}}), HasSubstr("invalid path"));
  // The sends above share a single token request, which shows that the token is kept between
  // calls.
  ASSERT_EQ(service.Requests(kAuth).size(), 1);
  EXPECT_EQ(service.Requests(kAuth)[0].body, R"({"app_id":"a","app_secret":"s"})");

  // The refusal is in the body's code, so it must be noticed without help from the HTTP status.
  service.Once("*", Json{{"code", 230001}});
  EXPECT_THAT(Run(feishu, "send_message", card), StartsWith("error: feishu API 230001: "));
  // 7140 s is 60 s short of the token's 7200 s, and a new one is already asked for: the error that
  // Health reports is the auth answer set below.
  clock.Advance(7140s);
  service.Once(kAuth, Json{{"code", 10014}, {"msg", "bad secret"}});
  EXPECT_EQ(test::ErrorText(feishu.Health(ctx)), "feishu auth error: code=10014 msg=bad secret");
}

TEST_F(ChatTest, TelegramPostsFormsAndHidesItsToken) {
  service.On("POST /botT0K/sendMessage", Json{{"ok", true}, {"result", 1}});
  TelegramConnector telegram("telegram", bot, clock, service.url());
  const Json message{{"chat_id", "7"}, {"text", "a b"}};
  EXPECT_EQ(Run(telegram, "send_message", message), "done");
  EXPECT_EQ(Last().body, "chat_id=7&text=a+b");
  EXPECT_EQ(Run(telegram, "send_notification", {{"title", "a<b"}, {"body", "R&D"}}), "done");
  // The text is sent as HTML, so the title and the body must be escaped. No level was given, and
  // the prefix is then [INFO].
  EXPECT_EQ(http::Query::Parse(Last().body).Get("text"), "[INFO] a&lt;b\n\nR&amp;D");
  EXPECT_EQ(http::Query::Parse(Last().body).Get("parse_mode"), "HTML");

  service.Once("*", Json{{"ok", false}, {"error_code", 403}, {"description", "blocked"}});
  EXPECT_EQ(Run(telegram, "send_message", message), "error: telegram error 403: blocked");
  // The token is part of Telegram's request path, so a connection error that quoted the address
  // would give it away.
  TelegramConnector unreachable("telegram", bot, clock, "http://127.0.0.1:1");
  EXPECT_THAT(Run(unreachable, "send_message", message), Not(HasSubstr("T0K")));
}

TEST_F(ChatTest, TelegramPollsOnFromItsOffset) {
  constexpr auto kPoll = "/botT0K/getUpdates";
  service.On("/botT0K/getMe", Json{{"ok", true}, {"result", {{"username", "LoomBot"}}}});
  // Once the batch below has been handed out, further polls hang, so the number of polls stays
  // predictable.
  service.On(kPoll, test::Answer::Hang());
  // Update 4 is an edited message that mentions the bot in lower case, though its username is
  // LoomBot. Update 5 has no text and is not passed on, yet it still counts towards the offset.
  service.Once(kPoll, Json::ParseOrNull(R"({"ok": true, "result": [
      {"update_id": 4, "edited_message": {"message_id": 9, "text": "@loombot hi",
                                          "from": {"id": 1, "first_name": "Ann"}, "chat": {"id": 2}}},
      {"update_id": 5, "message": {"message_id": 10}}]})"));
  TelegramConnector telegram("telegram", bot, clock, service.url());
  ASSERT_OK(telegram.StartReceiving(ctx, Collect()));
  // A second start is refused while the first is still receiving.
  EXPECT_FALSE(telegram.StartReceiving(ctx, Collect()));
  // The second poll is sent only after the batch was taken in, so stopping here loses nothing of
  // it.
  service.Await(2, kPoll);
  telegram.StopReceiving();
  ASSERT_OK(telegram.StartReceiving(ctx, Collect()));

  // The third poll is the first after the restart. It asks from 6, one past update 5, so the
  // offset outlives StopReceiving.
  EXPECT_EQ(http::Query::Parse(service.Await(3, kPoll)[2].body).Get("offset"), "6");
  ASSERT_EQ(received.items().size(), 1);
  const InboundMessage message = received.Await(0);
  EXPECT_EQ(message.platform_msg_id + message.from_user_name, "9Ann");
  EXPECT_TRUE(message.is_mention);
}

TEST_F(ChatTest, DingTalkSignsItsAddressAndAddsItsKeyword) {
  service.On("POST /robot", Json{{"errcode", 0}});
  // The address already has a query, so the signature must be joined to it with "&". The text "hi"
  // lacks the keyword "K", which is then put before it.
  const Json config{{"webhook_url", service.url("/robot?a=1")}, {"secret", "s"}, {"keyword", "K"}};
  // The loopback address has to be admitted by name, or the guard would block the test's own
  // server.
  DingTalkConnector robot("dingtalk", config, clock, http::PublicAddressGuard({"127.0.0.1"}));
  EXPECT_EQ(Run(robot, "send_message", {{"text", "hi"}}), "done");
  EXPECT_EQ(
      Last().body,
      R"({"msgtype":"text","text":{"content":"K hi"},"at":{"isAtAll":false,"atMobiles":null}})");
  // The manual clock stands still between the send and this line, so the timestamp can be worked
  // out again exactly.
  const std::string now = std::to_string(clock.Now().UnixMilli());
  EXPECT_THAT(Last().target, StartsWith("/robot?a=1&timestamp=" + now + "&sign="));
  // The query is already decoded here, so the signature is compared as plain Base64, without its
  // escapes.
  EXPECT_EQ(Last().query.Get("sign"), crypto::Base64Encode(crypto::HmacSha256("s", now + "\ns")));

  service.Once("*", Json{{"errcode", 310000}, {"errmsg", "no"}});
  EXPECT_EQ(Run(robot, "send_message", {{"text", "hi"}, {"msgtype", "markdown"}}),
            "dingtalk error 310000: no");
  // No title was given, so the default one is filled in.
  EXPECT_EQ(Last().json["markdown"], (Json{{"title", "通知"}, {"text", "hi"}}));
}

TEST_F(ChatTest, DingTalkPostsOnlyWhereTheGuardAdmits) {
  DingTalkConnector robot("dingtalk", {{"webhook_url", service.url("/robot")}}, clock,
                          http::PublicAddressGuard({}));
  EXPECT_THAT(Run(robot, "send_message", {{"text", "hi"}}),
              HasSubstr(R"(access to "127.0.0.1" is blocked)"));
  // The guard acts before the connection is made, so the server has seen nothing at all.
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(ChatTest, SlackReportsARefusalDespiteStatus200) {
  // Slack's verdict is the "ok" in the body: both the tool and the health check must read it,
  // since the status reports success.
  service.On("POST /api/*", Json{{"ok", false}, {"error", "not_in_channel"}});
  SlackConnector slack("slack", bot, clock, service.url());
  EXPECT_EQ(Run(slack, "send_message", {{"channel", "C"}, {"text", "t"}}),
            "slack error: not_in_channel");
  EXPECT_EQ(Last().path, "/api/chat.postMessage");
  EXPECT_EQ(test::ErrorText(slack.Health(ctx)), "slack bot token invalid");
  EXPECT_EQ(Run(slack, "shout", {}), "unknown tool: shout");
}

TEST_F(ChatTest, DiscordPostsIntoOneChannel) {
  service.On("POST /api/v10/channels/7/messages", Json::Object());
  DiscordConnector discord("discord", bot, clock, service.url(), "");
  EXPECT_EQ(Run(discord, "send_message", {{"channel_id", "7"}, {"content", "hi"}}), "done");
  EXPECT_EQ(Last().body, R"({"content":"hi"})");
  EXPECT_EQ(Last().headers.Get("Authorization"), "Bot T0K");
  // The escaped id matches no route of the server, which answers 404. This also covers the rule
  // that a status from 400 up becomes an error naming the service.
  EXPECT_THAT(Run(discord, "send_message", {{"channel_id", "a/b"}, {"content", "hi"}}),
              StartsWith("discord API 404: "));
  EXPECT_EQ(Last().target, "/api/v10/channels/a%2Fb/messages");
}

TEST_F(ChatTest, DiscordGatewayBeatsReconnectsAndDropsRepeats) {
  const auto gateway = std::make_shared<GatewayStandIn>();
  service.On("GET /", [gateway](http::Request& request) -> Result<http::Reply> {
    return http::UpgradeToWebSocket(request, {}, gateway);
  });
  // Sends one message event on the given connection, counted from 0. Each carries the sequence
  // number 42, which the next heartbeat must repeat.
  const auto dispatch = [&](size_t socket, std::string_view id, bool from_bot = false) {
    const Json message{{"id", id},
                       {"author", {{"bot", from_bot}}},
                       {"mentions", Json::Array({Json{{"id", "app"}}})}};
    gateway->sockets.Await(socket)->TrySend(
        json::Encode({{"op", 0}, {"s", 42}, {"t", "MESSAGE_CREATE"}, {"d", message}}));
  };
  DiscordConnector discord("discord", bot, clock, "", service.websocket_url());
  ASSERT_OK(discord.StartReceiving(ctx, Collect()));
  EXPECT_EQ(gateway->frames.Await(0)["d"]["intents"], 33280);
  dispatch(0, "m1");
  // Waiting for the message first makes sure that 42 has been taken in before the clock sets off a
  // heartbeat.
  EXPECT_TRUE(received.Await(0).is_mention);
  ASSERT_TRUE(clock.AdvanceUntil(1s, [&] { return gateway->frames.items().size() > 1; }));
  EXPECT_EQ(gateway->frames.Await(1).Encode(), R"({"op":1,"s":null,"t":"","d":42})");

  // Op 7 makes the connector drop this connection and open another, which appears as socket 1 once
  // the clock has moved on.
  gateway->sockets.Await(0)->TrySend(R"({"op": 7})");
  ASSERT_TRUE(clock.AdvanceUntil(1s, [&] { return gateway->sockets.items().size() > 1; }));
  // "m1" was seen on the first connection and "m2" is from a bot, so both are dropped and the
  // second message received is "m3". Repeats are thus remembered across reconnects.
  dispatch(1, "m1");
  dispatch(1, "m2", /*from_bot=*/true);
  dispatch(1, "m3");
  EXPECT_EQ(received.Await(1).platform_msg_id, "m3");
}

}  // namespace
}  // namespace loom::corvane::connector
