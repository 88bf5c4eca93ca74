#include "base/http/client/websocket_client.h"

#include "base/http/websocket.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/loopback_server.h"

namespace loom::http {
namespace {

// Repeats every message, and closes on "bye".
class Echo final : public WebSocketListener {
 public:
  void OnOpen(std::shared_ptr<WebSocket> socket) override { socket_ = std::move(socket); }
  void OnMessage(std::string message) override {
    if (message == "bye") return socket_->Close();
    socket_->TrySend(std::move(message));
  }
  void OnClose(std::vector<http::SharedMessage> /*unsent*/) override { socket_.reset(); }

 private:
  std::shared_ptr<WebSocket> socket_;
};

class WebSocketClientTest : public ::testing::Test {
 protected:
  WebSocketClientTest() {
    server_.On("/echo", [](Request& request) {
      return UpgradeToWebSocket(request, {}, std::make_shared<Echo>());
    });
  }

  const Context ctx_ = Context::Background().WithTimeout(30s);
  test::LoopbackServer server_;
};

TEST_F(WebSocketClientTest, SurvivesAReadThatGivesUpAndSeesTheClose) {
  const auto socket = MUST(WebSocketClient::Connect(
      ctx_, {.url = server_.websocket_url("/echo"), .headers = {{"Authorization", "Bearer t"}}}));
  EXPECT_EQ(server_.Await().front().headers.Get("Authorization"), "Bearer t");
  EXPECT_TRUE(socket->Read(ctx_.WithTimeout(10ms)).error().Is(ErrorKind::kDeadline));
  ASSERT_OK(socket->Write(ctx_, "你好"));
  EXPECT_EQ(MUST(socket->Read(ctx_)), "你好");
  ASSERT_OK(socket->Write(ctx_, "bye"));
  EXPECT_TRUE(socket->Read(ctx_).error().Is(kErrWebSocketClosed));
  EXPECT_FALSE(socket->Write(ctx_, "late"));
}

TEST_F(WebSocketClientTest, ClosingEndsAWaitingRead) {
  const auto socket = MUST(WebSocketClient::Connect(ctx_, {.url = server_.websocket_url("/echo")}));
  const std::jthread closer([&] { socket->Close(ctx_); });
  EXPECT_FALSE(socket->Read(ctx_));
  EXPECT_FALSE(ctx_.Done());
}

TEST_F(WebSocketClientTest, ReportsARefusedOrStalledHandshake) {
  int status = 0;
  EXPECT_FALSE(WebSocketClient::Connect(
      ctx_, {.url = server_.websocket_url("/missing"), .refusal_status = &status}));
  EXPECT_EQ(status, 404);

  server_.On("/stall", test::Answer::Hang());
  const auto stalled = WebSocketClient::Connect(
      ctx_, {.url = server_.websocket_url("/stall"), .handshake_timeout = 50ms});
  EXPECT_TRUE(stalled.error().Is(ErrorKind::kDeadline));
}

}  // namespace
}  // namespace loom::http
