/*
 * Holds what forwarding handlers share: escaping a path for the engine, passing its answer back,
 * and wording failures. RelayAnswer collects an answer up to a limit, so that an early failure can
 * still become a proper error reply, and streams whatever is longer. UpstreamFailure both logs a
 * failure and builds the reply for it.
 */
#include "platform/handler/forward/relay.h"

#include <utility>
#include <vector>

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

// One piece, as most answers are, is moved; each of more goes once it has been copied.
std::string Joined(std::vector<std::string>& pieces, size_t size) {
  // An answer without a body has no pieces; it skips this line and yields an empty string.
  if (pieces.size() == 1) return std::move(pieces.front());
  std::string whole;
  whole.reserve(size);
  for (std::string& piece : pieces) whole += std::exchange(piece, {});
  return whole;
}

}  // namespace

std::optional<std::string> EscapeEnginePath(std::string_view path) {
  std::vector<std::string> segments = Split(path, "/");
  for (std::string& segment : segments) {
    // Refuses whole segments only, so a name such as a..b passes. Escaping segment by segment
    // keeps the slashes between them, while a question mark inside one becomes %3F.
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
  // Kept as they came, so that each can go once the client has taken it.
  std::vector<std::string> begun;
  // The size is tested before each read, so what is held can pass the limit by up to one piece.
  // Nothing has been sent while this loop runs, so a failed read still gives a 502.
  for (size_t size = 0; size <= kWholeAnswerBytes;) {
    std::string piece = TRY_OR(answer.Read(), unread(error));
    // An empty piece marks the end of the answer, which then goes out whole with the engine's
    // status.
    if (piece.empty()) return EngineReply(answer.status, Joined(begun, size));
    size += piece.size();
    begun.push_back(std::move(piece));
  }

  request.reply_headers().Set("Content-Type", std::string(http::kJsonContentType));
  http::ReplyStream stream(request, answer.status);
  for (std::string& piece : begun) {
    if (!stream.Write(std::exchange(piece, {}))) return stream.Finish();
  }
  if (const auto passed = stream.Pass(answer); !passed) {
    std::ignore = unread(passed.error());
    // The status and the first pieces are already out, so breaking off is the only way left to
    // show that the answer is incomplete.
    return stream.Cut();
  }
  return stream.Finish();
}

Result<Reply> UnreadableBody(const Error& cause) {
  // Returned as an error so that it keeps its own status, 413, and names the limit; other read
  // failures become a plain 400.
  if (cause.Is(http::kErrBodyTooLarge)) return cause;
  return http::EnvelopeReply(http::kStatusBadRequest, kUnreadableBodyCode, "读取请求体失败");
}

Reply NoInstance() {
  return http::EnvelopeReply(http::kStatusServiceUnavailable, kNoInstanceCode,
                             "项目实例不可用，请稍后重试");
}

Reply UpstreamFailure(const Request& request, std::string_view action, const Error& cause) {
  // Logs LogPath and not the raw path, since the path of a share call contains its token. The
  // cause appears in the log but not in the reply.
  log::Error("项目服务器转发失败（错误原文仅入日志，不外显）",
             {{"error", cause}, {"action", action}, {"path", request.LogPath()}});
  return http::EnvelopeReply(http::kStatusBadGateway, kUpstreamFailureCode,
                             service::kEngineUnavailable);
}

}  // namespace loom::platform::handler
