#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/client/websocket_client.h"
#include "base/task/task_group.h"
#include "protocol/edge_message.h"
#include "skerrit/config/config.h"
#include "skerrit/config/device_token.h"
#include "skerrit/store/store.h"

namespace loom::skerrit::connector {

// The node's end of the link to its engine: activates the device, keeps one WebSocket registered
// and alive, and hands the engine's commands on.
class Client {
 public:
  struct Hooks {
    // Runs an "execute" message, on a thread of its own, and gives the answer to send, if any.
    std::function<std::optional<protocol::Message>(const Context&, const protocol::Message&)>
        on_command;
    // Hears of every new model::ConnStatus. It must not block.
    std::function<void(std::string_view status)> on_status;
  };

  Client(const config::Config& config, config::DeviceToken& token, const store::Store& store,
         Clock& clock, Hooks hooks);

  // Connects, and connects again after every failure, until `ctx` ends. A command outlives the
  // connection that brought it; Run returns once all commands have.
  void Run(const Context& ctx);

 private:
  using Socket = std::shared_ptr<http::WebSocketClient>;

  Result<void> ConnectAndServe(const Context& ctx, TaskGroup& handlers);
  Result<void> ExchangeToken(const Context& ctx);
  Result<Socket> Dial(const Context& ctx);
  Result<void> SendRegister(const Context& ctx);
  Result<void> ReadLoop(const Context& ctx, http::WebSocketClient& socket, TaskGroup& handlers);
  void HeartbeatLoop(const Context& ctx);
  void HandleMessage(const Context& ctx, const protocol::Message& message);
  void Execute(const Context& ctx, const protocol::Message& message);

  // Writes on whichever connection is current.
  Result<void> Send(const Context& ctx, const protocol::Message& message);
  void SetSocket(Socket socket);
  void SetStatus(std::string_view status);
  Duration HeartbeatPeriod() const;
  Duration BackoffDelay() const;

  const config::Config& config_;
  config::DeviceToken& token_;
  const store::Store& store_;
  Clock& clock_;
  const Hooks hooks_;
  int64_t attempts_ = 0;  // Since the last handshake that succeeded.

  std::mutex mutex_;
  Socket socket_;  // Null between connections.
};

}  // namespace loom::skerrit::connector
