#include "skerrit/connector/client.h"

#include <gmock/gmock.h>

#include "base/http/websocket.h"
#include "base/task/queue.h"
#include "testing/edge_node/edge_node_fixture.h"
#include "testing/log/log_capture.h"

namespace loom::skerrit::connector {
namespace {

using testing::HasSubstr;

// The engine's end of a connection.
struct EngineSide final : http::WebSocketListener {
  void OnOpen(std::shared_ptr<http::WebSocket> opened) override { socket = std::move(opened); }
  void OnMessage(std::string message) override { received.TrySend(Json::ParseOrNull(message)); }
  void OnClose(std::vector<http::SharedMessage>) override {}

  Json Next() { return received.Receive(Context::Background().WithTimeout(30s)).value(); }

  std::shared_ptr<http::WebSocket> socket;
  Queue<Json> received{64};
};

class ClientTest : public test::EdgeNodeFixture {
 protected:
  void Start() {
    running_.Spawn([this](const Context& ctx) { client_.Run(ctx); });
  }

  // Waits until the client has lost its link `count` times, and gives the last reason.
  std::string AwaitLoss(size_t count) {
    EXPECT_TRUE(test::Eventually([&] { return reconnects_ == count; }));
    EXPECT_TRUE(clock_.AwaitTimers());
    return logs_.Find("connection lost").value().fields["error"];
  }

  const test::LogCapture logs_;
  std::atomic<size_t> reconnects_ = 0;
  Client client_{config_, token_, store_, clock_, {.on_status = [this](std::string_view status) {
                   reconnects_ += status == model::ConnStatus::kReconnecting;
                 }}};
  TaskGroup running_{"test"};
};

TEST_F(ClientTest, BacksOffWhileActivationFails) {
  config_.edge.activation_code = "wrong";
  token_.Forget();
  engine_.Once("/api/v1/edge/register", http::TextReply(404, "no such page"));
  engine_.Once("/api/v1/edge/register", http::Ok());
  engine_.On("/api/v1/edge/register", http::EnvelopeReply(401, 2000, "激活码无效"));
  Start();
  const char* const rejected = "activate rejected (http 401, code 2000, msg 激活码无效)";
  const std::pair<const char*, Duration> attempts[] = {{"(http 404, non-json response)", 2s},
                                                       {"activate response missing token", 4s},
                                                       {rejected, 8s},
                                                       {rejected, 16s},
                                                       {rejected, 32s},
                                                       {rejected, 60s},
                                                       {rejected, 60s}};
  size_t count = 0;
  for (const auto& [reason, delay] : attempts) {
    EXPECT_THAT(AwaitLoss(++count), HasSubstr(reason));
    clock_.Advance(delay - 1ms);
    ASSERT_TRUE(clock_.AwaitTimers());
    EXPECT_EQ(engine_.Requests().size(), count);
    clock_.Advance(1ms);
  }
}

TEST_F(ClientTest, KeepsItsTokenWhenTheEngineIsMerelyFull) {
  config_.edge.activation_code = "code";
  engine_.On("/ws/edge", http::EmptyReply(503));
  Start();
  EXPECT_THAT(AwaitLoss(1), HasSubstr("wss dial failed"));
  EXPECT_FALSE(token_.empty());
}

TEST_F(ClientTest, ExchangesHeartbeatsAndLeavesASilentEngine) {
  const auto side = std::make_shared<EngineSide>();
  engine_.Once("/ws/edge", [side](http::Request& request) -> Result<http::Reply> {
    return http::UpgradeToWebSocket(request, {}, side);
  });
  Start();
  EXPECT_EQ(side->Next()["payload"]["client_id"], "node-1");
  side->socket->TrySend("not json");
  side->socket->TrySend(R"({"type":"heartbeat","id":"h1"})");
  EXPECT_EQ(side->Next()["id"], "h1");

  ASSERT_TRUE(clock_.AwaitTimers(2));
  clock_.Advance(30s);
  EXPECT_EQ(side->Next()["type"], "heartbeat");
  clock_.Advance(32s);
  EXPECT_THAT(AwaitLoss(1), HasSubstr("read message failed"));
  clock_.Advance(1s);
  engine_.Await(2, "/ws/edge");
}

}  // namespace
}  // namespace loom::skerrit::connector
