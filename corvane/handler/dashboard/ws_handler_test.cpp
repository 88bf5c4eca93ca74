#include "corvane/handler/dashboard/ws_handler.h"

#include "corvane/handler/surface.h"
#include "protocol/signature.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::handler {
namespace {

// Answers with what it was asked; round 0 does not exist.
class EchoHistory final : public ws::LogHistoryProvider {
 public:
  Result<ws::LogHistoryPage> HistoryPage(const Context& /*ctx*/, std::string_view project_id,
                                         uint64_t round_id, int64_t offset,
                                         int64_t limit) override {
    if (round_id == 0) return Error("no such round");
    return ws::LogHistoryPage{Json::Array({project_id, offset, limit}), true};
  }
};

Json Subscription(std::string_view channel) { return {{"op", "subscribe"}, {"channel", channel}}; }

Json AskHistory(test::SocketPeer& peer, std::string_view project_id, int round_id) {
  peer.Send({{"op", "history"}, {"project_id", project_id}, {"round_id", round_id}, {"offset", 3}});
  return peer.Await("autoops_log_snapshot")["data"];
}

class DashboardTest : public ::testing::Test {
 protected:
  explicit DashboardTest(Duration read_timeout = std::chrono::seconds(60))
      : handler_{hub_,
                 channels_,
                 SystemClock(),
                 {"https://app.test"},
                 {.total = kMaxSockets, .per_key = kMaxSocketsPerAddress},
                 kLimits,
                 read_timeout} {}

  static constexpr DashboardLimits kLimits{.max_subscriptions = 2, .max_channel_bytes = 16};
  static constexpr int64_t kMaxSockets = 5;
  static constexpr int64_t kMaxSocketsPerAddress = 3;

  const http::Router& BoundRouter() {
    handler_.SetHistoryProvider(history_);
    handler_.BindRoutes(surface_.groups());
    return surface_.router();
  }

  test::SocketPeer ConnectAsProject7() const {
    const auto sign = [](http::ClientRequest& request) {
      protocol::SignV2(request.headers, "secret", SystemClock().Now().Unix(), "");
    };
    return api_.With("X-Project-ID", "7").SignedBy(sign).Connect("/ws/platform?type=platform");
  }

  bool HasClients(int64_t count) const {
    return test::Eventually([&] { return hub_.ClientCount() == count; });
  }

  ws::Hub hub_{SystemClock()};
  ws::Channels channels_{SystemClock()};
  EchoHistory history_;
  middleware::StaticGrantResolver grants_{"secret", "7"};
  Surface surface_{{.replay_window = 15min}, grants_, SystemClock()};
  WSHandler handler_;
  test::ServedRouter served_{BoundRouter()};
  test::ApiClient api_{served_.url()};
};

TEST_F(DashboardTest, AdmitsByOriginAndSignature) {
  EXPECT_EQ(api_.With("Origin", "https://evil.test").Connect("/ws").status(), 403);
  EXPECT_EQ(api_.With("Origin", "https://app.test").Connect("/ws").status(), 101);
  EXPECT_EQ(api_.With("Origin", served_.url()).Connect("/ws").status(), 101);
  EXPECT_EQ(api_.Get("/ws?type=platform").Summary(), "401 2000 未认证");
  EXPECT_EQ(api_.Get("/ws/platform").code, 2004);
  EXPECT_EQ(api_.Get("/ws").status, 400);
}

TEST_F(DashboardTest, CapsSocketsInAllAndPerAddressBeforeTheUpgrade) {
  // A header's text only, which a proxy on loopback would have written: no traffic goes there.
  const auto from = [&](std::string_view address) {
    return api_.With("X-Forwarded-For", address).Connect("/ws");
  };
  std::vector<test::SocketPeer> open;
  for (int i = 0; i < kMaxSocketsPerAddress; ++i) open.push_back(from("203.0.113.2"));
  const auto refused = api_.With("X-Forwarded-For", "203.0.113.2").Get("/ws");
  EXPECT_EQ(refused.Summary(), "429 1004 dashboard sockets are at `ws.max_conns_per_address` (3)");
  open.push_back(from("203.0.113.3"));
  open.push_back(ConnectAsProject7());  // Signed ones count too.
  EXPECT_EQ(from("203.0.113.4").status(), 429);
  EXPECT_EQ(api_.Get("/ws").Summary(), "429 1004 dashboard sockets are at `ws.max_conns` (5)");
  for (const auto& peer : open) EXPECT_EQ(peer.status(), 101);
  ASSERT_TRUE(HasClients(kMaxSockets));

  // Closed ones give their places back; refused handshakes keep none.
  EXPECT_EQ(api_.With("Origin", "https://evil.test").Connect("/ws").status(), 429);
  open.erase(open.begin(), open.begin() + 2);
  const auto admitted_from = [&](std::string_view address) {
    return test::Eventually([&] {
      auto peer = from(address);
      if (peer.status() != 101) return false;
      open.push_back(std::move(peer));
      return true;
    });
  };
  ASSERT_TRUE(admitted_from("203.0.113.2"));
  EXPECT_EQ(api_.With("Origin", "https://evil.test").Connect("/ws").status(), 403);
  ASSERT_TRUE(admitted_from("203.0.113.2"));
  EXPECT_EQ(from("203.0.113.2").status(), 429);
  EXPECT_EQ(from("203.0.113.5").status(), 429);
}

TEST_F(DashboardTest, ConfinesASignedClientToItsProject) {
  auto peer = ConnectAsProject7();
  for (const char* channel : {"autoops:8:1", "autoops:77:1", "autoops:7:1"}) {
    peer.Send(Subscription(channel));
  }
  EXPECT_EQ(peer.Await("subscribe_ack")["data"]["channel"], "autoops:7:1");
  EXPECT_EQ(channels_.ChannelCount(), 1U);
  EXPECT_EQ(hub_.ClientCountByType(ws::ClientType::kPlatform), 1);
  EXPECT_EQ(AskHistory(peer, "007", 1).Encode(),
            R"({"round_id":1,"events":["7",3,100],"has_more":true})");
  EXPECT_EQ(AskHistory(peer, "8", 1).Encode(), R"({"round_id":1,"events":[],"has_more":false})");
}

TEST_F(DashboardTest, IgnoresNonsenseButNotAnOversizedMessage) {
  auto peer = api_.Connect("/ws");
  for (const char* text : {"{", R"({"op":"history","project_id":8})", R"({"op":"dance"})"}) {
    peer.SendText(text);
  }
  peer.Send(Subscription("autoops:8:1"));
  EXPECT_EQ(peer.Next()["type"], "subscribe_ack");
  channels_.Publish("autoops:8:1", "autoops_log_append", "line", "autoops");
  EXPECT_EQ(peer.Next()["data"], "line");
  EXPECT_EQ(AskHistory(peer, "8", 0)["events"], Json::Array());

  peer.SendText(std::string(8193, ' '));
  EXPECT_TRUE(peer.AwaitClose());
  ASSERT_TRUE(HasClients(0));
  EXPECT_EQ(channels_.ChannelCount(), 0U);
}

TEST_F(DashboardTest, RefusesSubscriptionsPastTheSocketsLimits) {
  auto peer = api_.Connect("/ws");
  const std::string longest(kLimits.max_channel_bytes, 'c');
  for (const std::string& channel :
       {std::string("a"), longest + "c", longest, std::string("b"), std::string("a")}) {
    peer.Send(Subscription(channel));
  }
  peer.Send({{"op", "unsubscribe"}, {"channel", "a"}});
  peer.Send(Subscription("b"));
  // Refused ones are not acknowledged.
  for (const std::string& acknowledged :
       {std::string("a"), longest, std::string("a"), std::string("b")}) {
    EXPECT_EQ(peer.Next()["data"]["channel"], acknowledged);
  }
  EXPECT_EQ(channels_.ChannelCount(), 2U);

  // The cap is the socket's own.
  auto other = api_.Connect("/ws");
  other.Send(Subscription("a"));
  EXPECT_EQ(other.Next()["data"]["channel"], "a");
}

// Its clients are dropped long before the first ping.
class QuietDashboardTest : public DashboardTest {
 protected:
  static constexpr Duration kReadTimeout = std::chrono::milliseconds(400);
  QuietDashboardTest() : DashboardTest(kReadTimeout) {}
};

TEST_F(QuietDashboardTest, MessagesWithoutPongsDoNotKeepAClient) {
  auto peer = api_.Connect("/ws");
  ASSERT_TRUE(HasClients(1));
  const Time opened = SystemClock().Now();
  while (hub_.ClientCount() == 1 && SystemClock().Now() - opened < 3 * kReadTimeout) {
    peer.SendText(R"({"op":"dance"})");
    std::ignore = SystemClock().Sleep(Context::Background(), kReadTimeout / 10);
  }
  EXPECT_EQ(hub_.ClientCount(), 0);
  EXPECT_TRUE(peer.AwaitClose());
}

TEST_F(DashboardTest, AClientThatStopsReadingDelaysNobody) {
  const auto stalled = api_.Connect("/ws");
  auto reader = api_.Connect("/ws");
  ASSERT_TRUE(HasClients(2));
  const std::string padding(32 << 10, 'x');  // Soon more than the socket and the queue hold.
  for (int i = 0; i < 600; ++i) {
    hub_.BroadcastEvent("tick", {{"i", i}, {"padding", padding}}, "test");
    ASSERT_EQ(reader.Next()["data"]["i"], i);
  }
}

}  // namespace
}  // namespace loom::corvane::handler
