#include "platform/handler/forward/relay.h"

#include "base/core/text.h"
#include "base/http/stream.h"
#include "base/http/wire/escape.h"
#include "base/log/log.h"
#include "platform/service/engine/corvane_client.h"

namespace loom::platform::handler {
namespace {

constexpr int kUnreadableBodyCode = 1400;
constexpr int kUpstreamFailureCode = 1502;
constexpr int kNoInstanceCode = 1503;
// What a relayed answer may hold of the platform's memory.
constexpr size_t kWholeAnswerBytes = 8 << 20;

}  // namespace

std::optional<std::string> EscapeEnginePath(std::string_view path) {
  std::vector<std::string> segments = Split(path, "/");
  for (std::string& segment : segments) {
    if (segment == "." || segment == "..") return std::nullopt;
    segment = http::PathEscape(segment);
  }
  return Join(segments, "/");
}

Reply EngineReply(int status, std::string body) {
  return {status, std::string(http::kJsonContentType), std::move(body)};
}

Reply RelayAnswer(Request& request, http::ResponseStream& answer, std::string_view action) {
  const auto unread = [&](const Error& cause) {
    return UpstreamFailure(request, action, cause.Wrap("forward read response"));
  };
  std::string start = TRY_OR(answer.ReadUpTo(kWholeAnswerBytes), unread(error));
  std::string more = TRY_OR(answer.Read(), unread(error));
  if (more.empty()) return EngineReply(answer.status, std::move(start));

  request.reply_headers().Set("Content-Type", std::string(http::kJsonContentType));
  http::ReplyStream stream(request, answer.status);
  if (!stream.Write(start) || !stream.Write(more)) return stream.Finish();
  if (const auto passed = stream.Pass(answer); !passed) {
    std::ignore = unread(passed.error());
    return stream.Cut();
  }
  return stream.Finish();
}

Result<Reply> UnreadableBody(const Error& cause) {
  if (cause.Is(http::kErrBodyTooLarge)) return cause;
  return http::EnvelopeReply(http::kStatusBadRequest, kUnreadableBodyCode, "读取请求体失败");
}

Reply NoInstance() {
  return http::EnvelopeReply(http::kStatusServiceUnavailable, kNoInstanceCode,
                             "项目实例不可用，请稍后重试");
}

Reply UpstreamFailure(const Request& request, std::string_view action, const Error& cause) {
  log::Error("项目服务器转发失败（错误原文仅入日志，不外显）",
             {{"error", cause}, {"action", action}, {"path", request.LogPath()}});
  return http::EnvelopeReply(http::kStatusBadGateway, kUpstreamFailureCode,
                             service::kEngineUnavailable);
}

}  // namespace loom::platform::handler
