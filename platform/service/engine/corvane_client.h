#pragma once

#include "base/json/json.h"
#include "platform/config/config.h"
#include "platform/service/engine/engine_transport.h"
#include "platform/service/engine/request_timestamps.h"

namespace loom::platform::service {

// All that a user is told when an engine fails. The cause goes to the log.
inline constexpr std::string_view kEngineUnavailable = "项目服务器暂时不可用，请稍后重试";

// An engine's answer as it may stand in a message.
std::string AnswerExcerpt(std::string_view body);

// Hands on each whole line of a streamed answer, with its line break, until `consume` fails.
Result<void> ForEachLine(http::ResponseStream& stream,
                         const std::function<Result<void>(std::string_view)>& consume);

struct EngineCall {
  std::string method = "GET";
  std::string path;  // Already escaped.
  http::Query query;
  http::Headers headers;  // Those with empty values are not sent.
  std::string body;
};

struct ChatHistoryMsg {
  std::string role;
  std::string content;
};
JSON_FIELDS(ChatHistoryMsg, role, content);

// The platform's client toward engines. Nothing is retried, and streams have no time limit but
// their context's. Thread-safe.
class CorvaneClient {
 public:
  CorvaneClient(const config::CorvaneForwardConfig& config, const HostGuard& guard,
                RequestTimestamps& timestamps);

  // The engine named by the configuration and the QX_ variables.
  const EngineTarget& static_engine() const { return static_engine_; }

  // Signed with version 2, over the identity in the call's headers. Any status is a success.
  Result<http::ClientResponse> Forward(const Context& ctx, const EngineTarget& target,
                                       EngineCall call) const;
  // As Forward, with the body left to read within the same time limit.
  Result<http::ResponseStream> OpenForward(const Context& ctx, const EngineTarget& target,
                                           EngineCall call) const;
  Result<http::ResponseStream> StreamForward(const Context& ctx, const EngineTarget& target,
                                             EngineCall call) const;

  // Signed with version 1. A status of 300 or above is an error; 404 is ErrorKind::kNotFound.
  Result<uint64_t> CreateConversation(const Context& ctx, const EngineTarget& target,
                                      std::string_view title, std::string_view scope) const;
  Result<http::ResponseStream> StreamChatForward(const Context& ctx, const EngineTarget& target,
                                                 uint64_t conversation_id, std::string_view message,
                                                 const std::vector<ChatHistoryMsg>& history) const;

  // Unsigned, to the static engine. Any status is a success.
  Result<http::ResponseStream> PublicForward(const Context& ctx, EngineCall call) const;

  // The status of the engine's health route.
  Result<int> Health(const Context& ctx, const EngineTarget& target) const;

 private:
  Result<http::ResponseStream> PostSignedV1(const Context& ctx, const EngineTarget& target,
                                            std::string path, const Json& body) const;

  const EngineTarget static_engine_;
  const EngineTransport transport_;
  RequestTimestamps& timestamps_;
};

}  // namespace loom::platform::service
