/*
 * Takes a logged-in user's GET /ws from request to hub member. Handle first claims a place under
 * the connection caps, then has the origin checked and the request upgraded, handing the place to
 * a HubMembership that registers the socket on open and unregisters it on close. The place is a
 * ScopeExit that travels with its owner, so a refused handshake and a closed socket give it back
 * the same way.
 */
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
  // `admission` holds the connection's place until the membership has gone.
  HubMembership(ws::Hub& hub, ws::Viewer viewer, ScopeExit admission)
      : hub_(hub), viewer_(viewer), admission_(std::move(admission)) {}

  void OnOpen(ws::Hub::Socket socket) override {
    // Kept because OnClose is given no socket, and the hub is told which one to unregister.
    socket_ = socket;
    hub_.Register(std::move(socket), viewer_);
  }
  void OnMessage(std::string /*message*/) override {}
  void OnClose(std::vector<http::SharedMessage> /*unsent*/) override {
    hub_.Unregister(std::exchange(socket_, nullptr), viewer_);
  }

 private:
  ws::Hub& hub_;
  const ws::Viewer viewer_;
  const ScopeExit admission_;
  ws::Hub::Socket socket_;
};

}  // namespace

WSHandler::WSHandler(ws::Hub& hub, const std::vector<std::string>& allowed_origins,
                     http::ConnectionLimit::Caps caps)
    : hub_(hub), open_(caps) {
  // Origins are later compared as whole strings, and browsers send them without a trailing slash,
  // so a configured one must lose its outer spaces and its slash to match.
  for (const std::string& origin : allowed_origins)
    allowed_origins_.push_back(TrimRight(Trim(origin), "/"));
}

void WSHandler::BindRoutes(const RouteGroups& groups) {
  groups.user_root.Group("/ws", this).Get("", &WSHandler::Handle);
}

Result<Reply> WSHandler::Handle(Request& request) {
  const auto caller = middleware::CallerOf(request.context());
  const ws::Viewer viewer{caller.user_id, caller.is_super_admin};
  // The user id is the key, so one user's tabs count together whichever browser they are in.
  auto admission = open_.Admit(std::to_string(caller.user_id));
  if (!admission) {
    const bool in_all = admission.error() == http::ConnectionCap::kTotal;
    const std::string_view setting = in_all ? "ws.max_conns" : "ws.max_conns_per_user";
    const int64_t cap = in_all ? open_.caps().total : open_.caps().per_key;
    log::Warn("ws connection limit reached, rejected",
              {{"user_id", caller.user_id}, {"setting", setting}, {"limit", cap}});
    return AppErrorf(kErrTooManyRequests, "WebSocket 连接数已达上限 {}（{}）", setting, cap);
  }
  // With origin_allowed false the upgrade answers 403; the membership made for it then goes, and
  // its place with it.
  return http::UpgradeToWebSocket(
      request, {.origin_allowed = CheckOrigin(request), .max_message_bytes = kMaxMessageBytes},
      std::make_shared<HubMembership>(hub_, viewer, *std::move(admission)));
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
