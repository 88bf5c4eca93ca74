#include "corvane/handler/dashboard/ws_handler.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::handler {

void WSHandler::BindRoutes(const RouteGroups& groups) {
  groups.public_root.Group("", this).Get("/ws", &WSHandler::Handle);
  groups.signed_root.Group("", this).Get("/ws/platform", &WSHandler::Handle);
}

Result<Reply> WSHandler::Handle(Request& request) {
  const bool is_platform = request.Query("type") == ws::ClientTypeName(ws::ClientType::kPlatform);
  if (is_platform && !middleware::IsAuthenticated(request)) return Fail(kErrUnauthorized);
  const auto type = is_platform ? ws::ClientType::kPlatform : ws::ClientType::kFrontend;
  auto admission = TRY(Admit(request));
  return http::UpgradeToWebSocket(
      request,
      {.origin_allowed = IsOriginAllowed(request),
       .send_queue_bytes = limits_.max_queued_bytes,
       .read_timeout = read_timeout_,
       .messages_extend_read_timeout = false},
      std::make_shared<DashboardSession>(feeds_, limits_, type, VerifiedProjectID(request),
                                         std::move(admission)));
}

Result<ScopeExit> WSHandler::Admit(const Request& request) {
  const std::string address = request.ClientIP();
  auto admitted = open_.Admit(address);
  if (admitted) return *std::move(admitted);
  const bool in_all = admitted.error() == http::ConnectionCap::kTotal;
  const std::string_view setting = in_all ? "ws.max_conns" : "ws.max_conns_per_address";
  const int64_t cap = in_all ? open_.caps().total : open_.caps().per_key;
  log::Warn("ws connection limit reached, rejected",
            {{"address", address}, {"setting", setting}, {"limit", cap}});
  return AppErrorf(kErrTooManyReqs, "dashboard sockets are at `{}` ({})", setting,
                   WithThousands(cap));
}

bool WSHandler::IsOriginAllowed(const Request& request) const {
  return http::IsSameOrigin(request) || IsOneOf("*", allow_origins_) ||
         IsOneOf(request.Header("Origin"), allow_origins_);
}

}  // namespace loom::corvane::handler
