#include "corvane/handler/dashboard/ws_handler.h"

#include "base/core/text.h"

namespace loom::corvane::handler {

void WSHandler::BindRoutes(const RouteGroups& groups) {
  groups.public_root.Group("", this).Get("/ws", &WSHandler::Handle);
  groups.signed_root.Group("", this).Get("/ws/platform", &WSHandler::Handle);
}

Result<Reply> WSHandler::Handle(Request& request) {
  const bool is_platform = request.Query("type") == ws::ClientTypeName(ws::ClientType::kPlatform);
  if (is_platform && !middleware::IsAuthenticated(request)) return Fail(kErrUnauthorized);
  const auto type = is_platform ? ws::ClientType::kPlatform : ws::ClientType::kFrontend;
  return http::UpgradeToWebSocket(
      request,
      {.origin_allowed = IsOriginAllowed(request),
       .read_timeout = read_timeout_,
       .messages_extend_read_timeout = false},
      std::make_shared<DashboardSession>(feeds_, type, VerifiedProjectID(request)));
}

bool WSHandler::IsOriginAllowed(const Request& request) const {
  return http::IsSameOrigin(request) || IsOneOf("*", allow_origins_) ||
         IsOneOf(request.Header("Origin"), allow_origins_);
}

}  // namespace loom::corvane::handler
