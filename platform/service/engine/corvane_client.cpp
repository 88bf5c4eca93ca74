/*
 * Calls engines over HTTP under two signing schemes. Forwarded calls run through StreamForward,
 * which signs with version 2 and passes any status on; the conversation calls run through
 * PostSignedV1, which signs with version 1 and turns refusals into errors. Both give the signing
 * to EngineTransport as a callback, so that each request sent, redirects included, takes a fresh
 * timestamp from the shared RequestTimestamps. Health checks and public forwards go out unsigned.
 */
#include "platform/service/engine/corvane_client.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/http/status.h"
#include "base/os/environment.h"
#include "protocol/signature.h"

namespace loom::platform::service {
namespace {

constexpr Duration kCallTimeout = 180s;
constexpr Duration kHealthTimeout = 5s;
// Forward gathers the body in memory, up to this 1 GiB.
constexpr size_t kMaxAnswerBytes = size_t{1} << 30;
// A refused call's body ends up in an error text, so no more than 64 KiB of it is read.
constexpr size_t kMaxRefusalBytes = 64 << 10;
constexpr auto kDefaultStaticProjectID = "bxcl-26188676-8954-2791-1711-477128125284";
constexpr auto kConversationsPath = "/api/v1/chat/conversations";

http::ClientRequest ToRequest(EngineCall call) {
  http::ClientRequest request{
      .method = std::move(call.method), .url = std::move(call.path), .body = std::move(call.body)};
  // The URL is only a path and query so far; EngineTransport::Open puts the target's base URL in
  // front.
  if (!call.query.empty()) request.url += '?' + call.query.Encode();
  for (const auto& [name, value] : call.headers) {
    if (!value.empty()) request.headers.Set(name, value);
  }
  return request;
}

}  // namespace

std::string AnswerExcerpt(std::string_view body) { return CutBytes(body, 200, "…"); }

// A read may end in the middle of a line, so the unfinished tail waits in `unread` for the next
// one. Reads of "a\nb" and "c\n" give `consume` first "a\n", then "bc\n". Text after the last line
// break is not handed on when the stream ends. The view passed to `consume` points into `unread`
// and must not be kept after the call.
Result<void> ForEachLine(http::ResponseStream& stream,
                         const std::function<Result<void>(std::string_view)>& consume) {
  std::string unread;
  // The bound is on the unfinished line carried over, not on the whole stream, which may run on
  // for as long as its lines stay short.
  while (unread.size() <= http::ResponseStream::kDefaultMaxBody) {
    const std::string bytes = TRY(stream.Read(), "read SSE stream");
    if (bytes.empty()) return {};
    size_t start = 0;
    // The old tail is known to hold no line break, so the first search of a round starts at the
    // new bytes.
    const size_t searched = unread.size();
    unread += bytes;
    for (size_t end = unread.find('\n', searched); end != std::string::npos;
         end = unread.find('\n', start)) {
      TRY(consume(std::string_view(unread).substr(start, end + 1 - start)));
      start = end + 1;
    }
    unread.erase(0, start);
  }
  return Error(http::kErrResponseTooLarge).Wrap("read SSE stream");
}

// The QX_ variables take precedence over the configured values. `user_supplied` keeps its default
// of false, which marks the address as the operator's for the transport.
CorvaneClient::CorvaneClient(const config::CorvaneForwardConfig& config, const HostGuard& guard,
                             RequestTimestamps& timestamps)
    : static_engine_{.base_url = os::GetEnv("QX_BASE_URL", config.base_url),
                     .project_id = os::GetEnv("QX_PROJECT_ID", kDefaultStaticProjectID),
                     .secret = os::GetEnv("QX_HMAC_SECRET", config.hmac_secret)},
      transport_(guard),
      timestamps_(timestamps) {}

Result<http::ClientResponse> CorvaneClient::Forward(const Context& ctx, const EngineTarget& target,
                                                    EngineCall call) const {
  auto answer = TRY(OpenForward(ctx, target, std::move(call)));
  // The body has to be read before `answer` is moved into the response.
  std::string body = TRY(answer.ReadAll(kMaxAnswerBytes), "forward read response");
  return http::ClientResponse{std::move(answer), std::move(body)};
}

Result<http::ResponseStream> CorvaneClient::OpenForward(const Context& ctx,
                                                        const EngineTarget& target,
                                                        EngineCall call) const {
  return StreamForward(ctx.WithTimeout(kCallTimeout), target, std::move(call));
}

Result<http::ResponseStream> CorvaneClient::StreamForward(const Context& ctx,
                                                          const EngineTarget& target,
                                                          EngineCall call) const {
  http::ClientRequest request = ToRequest(std::move(call));
  if (!request.headers.Has("Content-Type")) request.headers.Set("Content-Type", "application/json");
  // Set after the call's own headers, so the target's project takes the place of one that the
  // caller passed.
  request.headers.Set(protocol::kHeaderProjectID, target.project_id);
  // A target without a secret is signed for with the static engine's. PostSignedV1 has no such
  // fallback.
  const std::string secret = FirstNonEmpty({target.secret, static_engine_.secret});
  // Reads the method and body from `sent`, because a redirect may have turned the request into a
  // GET without a body, and the signature must match what is sent.
  const auto sign = [&](http::ClientRequest& sent) {
    protocol::SignV2(sent.headers, secret, timestamps_.Next(sent.method), sent.body);
  };
  return TRY(transport_.Open(ctx, target, std::move(request), sign), "forward http request");
}

Result<uint64_t> CorvaneClient::CreateConversation(const Context& ctx, const EngineTarget& target,
                                                   std::string_view title,
                                                   std::string_view scope) const {
  auto answer = TRY(PostSignedV1(ctx.WithTimeout(kCallTimeout), target, kConversationsPath,
                                 {{"scope", scope}, {"title", title}}),
                    "create qx conversation");
  const std::string body = TRY(answer.ReadAll(), "create qx conversation: read response");
  // The new id stands under data.id: {"data":{"id":7}} gives 7.
  return TRY(Json::Parse(body), "unmarshal response")["data"]["id"].Uint();
}

Result<http::ResponseStream> CorvaneClient::StreamChatForward(
    const Context& ctx, const EngineTarget& target, uint64_t conversation_id,
    std::string_view message, const std::vector<ChatHistoryMsg>& history) const {
  Json body;
  // An empty history is left out of the body altogether, not sent as an empty list.
  if (!history.empty()) body.Set("history", history);
  body.Set("message", message);
  return PostSignedV1(ctx, target, fmt::format("{}/{}/stream", kConversationsPath, conversation_id),
                      body);
}

Result<http::ResponseStream> CorvaneClient::PublicForward(const Context& ctx,
                                                          EngineCall call) const {
  return TRY(transport_.Open(ctx, static_engine_, ToRequest(std::move(call))),
             "public forward http request");
}

Result<int> CorvaneClient::Health(const Context& ctx, const EngineTarget& target) const {
  return TRY(transport_.Open(ctx.WithTimeout(kHealthTimeout), target, http::GetRequest("/health")))
      .status;
}

Result<http::ResponseStream> CorvaneClient::PostSignedV1(const Context& ctx,
                                                         const EngineTarget& target,
                                                         std::string path, const Json& body) const {
  auto request = http::PostJson(std::move(path), body.Encode())
                     .With(protocol::kHeaderProjectID, target.project_id);
  const auto sign = [&](http::ClientRequest& sent) {
    protocol::SignV1(sent.headers, target.secret, timestamps_.Next(sent.method), sent.body);
  };
  auto answer = TRY(transport_.Open(ctx, target, std::move(request), sign), "http request");
  if (answer.ok()) return answer;
  // The body is only added to the message: if it cannot be read, the error still carries the
  // status.
  return Error(answer.status == http::kStatusNotFound ? ErrorKind::kNotFound : ErrorKind::kOther,
               fmt::format("server returned status {}: {}", answer.status,
                           answer.ReadUpTo(kMaxRefusalBytes).value_or("")));
}

}  // namespace loom::platform::service
