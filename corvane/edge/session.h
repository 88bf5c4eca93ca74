#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/http/rate_limiter.h"
#include "base/http/websocket.h"
#include "corvane/edge/command_queue.h"
#include "corvane/edge/credentials.h"
#include "corvane/edge/presence.h"

namespace loom::corvane::edge {

// What all sessions share.
struct Link {
  Clock& clock;
  Presence& presence;
  const CommandQueue& commands;
  Duration registered_read_timeout;
  int64_t messages_per_minute;
};

// One admitted connection, and the engine's side of the protocol on it.
class Session final : public http::WebSocketListener {
 public:
  struct Peer {
    uint64_t connection = 0;  // For logs.
    Identity identity;
    std::string address;
  };

  // `admission` is the connection's place under the hub's limits.
  Session(const Link& link, Peer peer, ScopeExit admission);

  void OnRefused(const Error& error) override;
  void OnOpen(Socket socket) override { socket_ = std::move(socket); }
  void OnMessage(std::string frame) override;
  void OnClose(std::vector<http::SharedMessage> unsent) override;

 private:
  void Dispatch(const protocol::Message& message);
  void HandleHeartbeat(const protocol::Message& heartbeat) const;
  void HandleResult(const protocol::Message& result) const;
  void HandleRegister(const protocol::Message& request);
  // The text of an error is the reason that the node is given.
  Result<void> Register(const protocol::RegisterPayload& device);
  void Acknowledge(const protocol::Message& request, const Result<void>& outcome) const;
  void End();

  bool registered() const { return !client_id_.empty(); }

  const Link link_;
  const Peer peer_;
  ScopeExit admission_;
  http::RateLimiter message_limiter_;
  Socket socket_;
  std::string client_id_;
  bool ending_ = false;
};

}  // namespace loom::corvane::edge
