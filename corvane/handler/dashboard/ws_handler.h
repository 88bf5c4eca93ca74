#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/http/connection_limit.h"
#include "corvane/handler/dashboard/session.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The dashboard WebSocket: "/ws" for anyone who reaches the port, and "/ws/platform" for signed
// clients, which see only their own project's channels and history. Both together hold at most
// `caps.total` sockets open, and at most `caps.per_key` for one client address: the next is refused
// before its upgrade. What each may hold is `limits`.
class WSHandler {
 public:
  // A client is dropped `read_timeout` after its last pong, however much it sends meanwhile.
  WSHandler(ws::Hub& hub, ws::Channels& channels, Clock& clock,
            std::vector<std::string> allow_origins, http::ConnectionLimit::Caps caps,
            const DashboardLimits& limits = {}, Duration read_timeout = std::chrono::seconds(60))
      : feeds_{.hub = hub, .channels = channels, .clock = clock},
        limits_(limits),
        allow_origins_(std::move(allow_origins)),
        open_(caps),
        read_timeout_(read_timeout) {}

  // Call before serving. Without a provider every history is empty.
  void SetHistoryProvider(ws::LogHistoryProvider& history) { feeds_.history = &history; }

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Handle(Request& request);
  bool IsOriginAllowed(const Request& request) const;
  Result<ScopeExit> Admit(const Request& request);

  DashboardFeeds feeds_;
  const DashboardLimits limits_;
  const std::vector<std::string> allow_origins_;
  http::ConnectionLimit open_;
  const Duration read_timeout_;
};

}  // namespace loom::corvane::handler
