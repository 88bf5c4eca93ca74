#pragma once

#include <string>
#include <vector>

#include "platform/handler/handler.h"
#include "platform/ws/hub.h"

namespace loom::platform::handler {

// GET /ws: joins a user's browser to the hub. What the browser sends is discarded.
class WSHandler {
 public:
  // The platform's own origin is always allowed; "*" allows every one.
  WSHandler(ws::Hub& hub, const std::vector<std::string>& allowed_origins);

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Reply Handle(Request& request) const;
  bool CheckOrigin(const Request& request) const;

  ws::Hub& hub_;
  std::vector<std::string> allowed_origins_;
};

}  // namespace loom::platform::handler
