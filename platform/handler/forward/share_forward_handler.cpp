#include "platform/handler/forward/share_forward_handler.h"

#include "base/core/text.h"
#include "base/http/stream.h"
#include "platform/handler/forward/relay.h"
#include "platform/handler/surface.h"
#include "platform/middleware/ip_rate_limit.h"

namespace loom::platform::handler {
namespace {

constexpr int64_t kRequestsPerWindow = 30;
constexpr Duration kRateWindow = 60s;
constexpr auto kHeaderShareToken = "X-Share-Token";

Reply RelayWhole(const Request& request, Result<http::ResponseStream>& upstream,
                 std::string_view action) {
  if (!upstream) return UpstreamFailure(request, action, upstream.error());
  std::string body =
      TRY_OR(upstream->ReadAll(),
             UpstreamFailure(request, action, error.Wrap("public forward read response")));
  return EngineReply(upstream->status, std::move(body));
}

}  // namespace

void ShareForwardHandler::BindRoutes(const RouteGroups& groups) const {
  const auto limited = [&] {
    return groups.public_api.With(middleware::IPRateLimit(clock_, kRateWindow, kRequestsPerWindow))
        .Group("/public", this);
  };
  limited().Get("/shares/:token/meta", &ShareForwardHandler::PublicMeta);
  limited().Post("/chat/stream", &ShareForwardHandler::PublicChatStream);
}

Reply ShareForwardHandler::PublicMeta(Request& request) const {
  const auto path = EscapeEnginePath(request.path());
  if (!path) return UnmatchedPath();
  auto upstream = client_.PublicForward(request.context(), {.path = *path});
  return RelayWhole(request, upstream, "share_meta_forward");
}

Result<Reply> ShareForwardHandler::PublicChatStream(Request& request) const {
  const std::string_view body = TRY_OR(request.Body(), UnreadableBody(error));
  const std::string token =
      FirstNonEmpty({request.Header(kHeaderShareToken), request.Query("share_token")});
  auto upstream = client_.PublicForward(
      request.context(),
      {.method = "POST",
       .path = "/api/v1/public/chat/stream",
       .headers = {{"Content-Type", "application/json"}, {kHeaderShareToken, token}},
       .body = std::string(body)});
  if (!upstream || !upstream->ok()) return RelayWhole(request, upstream, "share_stream_forward");

  http::EventStream events(request);
  std::ignore =
      service::ForEachLine(*upstream, [&](std::string_view line) { return events.Relay(line); });
  return events.Finish();
}

}  // namespace loom::platform::handler
