#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "corvane/handler/dashboard/session.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The dashboard WebSocket: "/ws" for anyone who reaches the port, and "/ws/platform" for signed
// clients, which see only their own project's channels and history.
class WSHandler {
 public:
  WSHandler(ws::Hub& hub, ws::Channels& channels, Clock& clock,
            std::vector<std::string> allow_origins)
      : feeds_{.hub = hub, .channels = channels, .clock = clock},
        allow_origins_(std::move(allow_origins)) {}

  // Call before serving. Without a provider every history is empty.
  void SetHistoryProvider(ws::LogHistoryProvider& history) { feeds_.history = &history; }

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Handle(Request& request);
  bool IsOriginAllowed(const Request& request) const;

  DashboardFeeds feeds_;
  const std::vector<std::string> allow_origins_;
};

}  // namespace loom::corvane::handler
