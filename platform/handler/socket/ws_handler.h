#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/http/connection_limit.h"
#include "platform/handler/handler.h"
#include "platform/ws/hub.h"

namespace loom::platform::handler {

// GET /ws: joins a user's browser to the hub. What the browser sends is discarded. One user holds
// at most `max_conns_per_user` sockets open; the next is refused before its upgrade.
class WSHandler {
 public:
  // The platform's own origin is always allowed; "*" allows every one.
  WSHandler(ws::Hub& hub, const std::vector<std::string>& allowed_origins,
            int64_t max_conns_per_user);

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Handle(Request& request);
  bool CheckOrigin(const Request& request) const;

  ws::Hub& hub_;
  std::vector<std::string> allowed_origins_;
  http::ConnectionLimit open_;
};

}  // namespace loom::platform::handler
