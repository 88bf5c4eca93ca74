#pragma once

#include <atomic>
#include <string>

#include "base/core/clock.h"
#include "base/http/client/websocket_client.h"
#include "base/task/task_group.h"
#include "corvane/connector/inbound/deduplicator.h"
#include "corvane/connector/inbound/inbound.h"

namespace loom::corvane::connector {

// Listens to a bot's event stream and hands over the channel messages that people write, one at a
// time. A lost connection is replaced by a new session, not resumed. Thread-safe.
class DiscordGateway {
 public:
  DiscordGateway(std::string connector_id, const Json& config, Clock& clock,
                 const std::string& origin);

  // Returns at once. The listening ends with `ctx`.
  void Start(const Context& ctx, InboundMessageHandler handler);
  // Final: a later Start does nothing.
  void Stop() { tasks_.Cancel(); }

 private:
  // Both return only with the reason why the connection ended.
  Result<void> RunConnection(const Context& ctx, const InboundMessageHandler& handler);
  Result<void> ReadFrames(const Context& ctx, http::WebSocketClient& socket,
                          std::atomic<int64_t>& sequence, const InboundMessageHandler& handler);
  // Gives the interval of the heartbeats.
  Result<Duration> Identify(const Context& ctx, http::WebSocketClient& socket) const;
  void HandleMessageCreate(const RawJson& data, const InboundMessageHandler& handler);

  const std::string connector_id_;
  const std::string url_;
  const std::string bot_token_;
  const std::string application_id_;
  Clock& clock_;
  Deduplicator seen_;
  TaskGroup tasks_{"discord gateway"};
};

}  // namespace loom::corvane::connector
