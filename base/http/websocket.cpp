/*
 * Decides whether a request may become a WebSocket. A request that is no handshake, or whose
 * origin the caller disallowed, is reported to the listener and answered with an error. Otherwise
 * the options and listener go to the transport, which switches protocols once the handler has
 * returned.
 */
#include "base/http/websocket.h"

#include "base/core/text.h"
#include "base/http/request.h"
#include "base/http/transport.h"
#include "base/http/wire/url.h"
#include "base/log/log.h"

namespace loom::http {
namespace {

constexpr std::string_view kProtocolVersion = "13";

// Repeated header lines are joined and compared in lower case, so "keep-alive, Upgrade" holds
// "upgrade"; `token` must itself be in lower case.
bool HasToken(const Request& request, std::string_view header, std::string_view token) {
  return IsOneOf(token, SplitTrimmed(ToLower(Join(request.headers().GetAll(header), ",")), ","));
}

bool IsHandshake(const Request& request) {
  return request.method() == "GET" && HasToken(request, "Connection", "upgrade") &&
         HasToken(request, "Upgrade", "websocket") &&
         HasToken(request, "Sec-WebSocket-Version", kProtocolVersion) &&
         !request.Header("Sec-WebSocket-Key").empty();
}

}  // namespace

void WebSocketListener::OnRefused(const Error& error) {
  log::Error("ws upgrade failed", {{"error", error}});
}

Reply UpgradeToWebSocket(Request& request, const WebSocketOptions& options,
                         std::shared_ptr<WebSocketListener> listener) {
  if (!IsHandshake(request)) {
    listener->OnRefused(Errorf("websocket: the request is not a handshake"));
    // Tells the refused client which version to use.
    request.reply_headers().Set("Sec-WebSocket-Version", kProtocolVersion);
    return TextReply(kStatusBadRequest, "Bad Request");
  }
  if (!options.origin_allowed) {
    listener->OnRefused(Errorf("websocket: the request's origin is not allowed"));
    return TextReply(kStatusForbidden, "Forbidden");
  }
  request.transport().UpgradeAfterwards(options, std::move(listener));
  return EmptyReply(kStatusSwitchingProtocols);
}

bool IsSameOrigin(const Request& request) {
  const std::string origin = request.Header("Origin");
  if (origin.empty()) return true;
  const auto url = Url::Parse(origin);
  // An origin that does not parse or has no host counts as foreign.
  return url && !url->host.empty() && EqualFold(url->HostPort(), request.Header("Host"));
}

}  // namespace loom::http
