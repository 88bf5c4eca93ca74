#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/http/client/websocket_client.h"
#include "base/json/json.h"

namespace loom::test {

// A test's end of a WebSocket that carries JSON. A failure or a long silence ends the test.
class SocketPeer {
 public:
  // A refused handshake is no failure: see `status()`.
  SocketPeer(std::string url, http::Headers headers);

  // 101 for an open connection, else the status of the refusal.
  int status() const { return status_; }

  void Send(const Json& message) { SendText(message.Encode()); }
  void SendText(std::string_view text);

  Json Next();
  // Skips to the next message whose "type" is `type`.
  Json Await(std::string_view type);
  // Reads on until the connection ends; false when it stays open.
  [[nodiscard]] bool AwaitClose();

 private:
  http::WebSocketClient& socket();

  int status_;
  std::unique_ptr<http::WebSocketClient> socket_;
};

}  // namespace loom::test
