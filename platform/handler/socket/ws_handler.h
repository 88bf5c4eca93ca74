#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/http/connection_limit.h"
#include "platform/handler/handler.h"
#include "platform/ws/hub.h"

namespace loom::platform::handler {

// GET /ws: joins a user's browser to the hub. What the browser sends is discarded. All users hold
// at most `caps.total` sockets open, one user at most `caps.per_key`; the next is refused before
// its upgrade.
class WSHandler {
 public:
  // The platform's own origin is always allowed; "*" allows every one.
  WSHandler(ws::Hub& hub, const std::vector<std::string>& allowed_origins,
            http::ConnectionLimit::Caps caps);

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Handle(Request& request);
  bool CheckOrigin(const Request& request) const;

  ws::Hub& hub_;
  std::vector<std::string> allowed_origins_;
  http::ConnectionLimit open_;
};

}  // namespace loom::platform::handler
