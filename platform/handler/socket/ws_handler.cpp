#include "platform/handler/socket/ws_handler.h"

#include <memory>
#include <utility>

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::platform::handler {
namespace {

constexpr size_t kMaxMessageBytes = 4096;

class HubMembership final : public http::WebSocketListener {
 public:
  HubMembership(ws::Hub& hub, ws::Viewer viewer) : hub_(hub), viewer_(viewer) {}

  void OnOpen(ws::Hub::Socket socket) override {
    socket_ = socket;
    hub_.Register(std::move(socket), viewer_);
  }
  void OnMessage(std::string /*message*/) override {}
  void OnClose(std::vector<std::string> /*unsent*/) override {
    hub_.Unregister(std::exchange(socket_, nullptr), viewer_);
  }

 private:
  ws::Hub& hub_;
  const ws::Viewer viewer_;
  ws::Hub::Socket socket_;
};

}  // namespace

WSHandler::WSHandler(ws::Hub& hub, const std::vector<std::string>& allowed_origins) : hub_(hub) {
  for (const std::string& origin : allowed_origins)
    allowed_origins_.push_back(TrimRight(Trim(origin), "/"));
}

void WSHandler::BindRoutes(const RouteGroups& groups) const {
  groups.user_root.Group("/ws", this).Get("", &WSHandler::Handle);
}

Reply WSHandler::Handle(Request& request) const {
  const auto caller = middleware::CallerOf(request.context());
  const ws::Viewer viewer{caller.user_id, caller.is_super_admin};
  return http::UpgradeToWebSocket(
      request, {.origin_allowed = CheckOrigin(request), .max_message_bytes = kMaxMessageBytes},
      std::make_shared<HubMembership>(hub_, viewer));
}

bool WSHandler::CheckOrigin(const Request& request) const {
  const std::string origin = request.Header("Origin");
  if (http::IsSameOrigin(request) || IsOneOf("*", allowed_origins_) ||
      IsOneOf(origin, allowed_origins_))
    return true;
  log::Warn("ws origin rejected", {{"origin", origin}, {"host", request.Header("Host")}});
  return false;
}

}  // namespace loom::platform::handler
