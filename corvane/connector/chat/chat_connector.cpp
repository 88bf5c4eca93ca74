/*
 * Holds what the chat connectors share: an HTTP call that turns error statuses into errors, a wait
 * in place of fetching for webhook connectors, a filter for redeliveries, and helpers for
 * requests.
 */
#include "corvane/connector/chat/chat_connector.h"

#include "base/core/text.h"
#include "base/http/wire/escape.h"

namespace loom::corvane::connector {

Result<std::string> ChatConnector::Call(const Context& ctx, std::string_view service,
                                        http::ClientRequest request) const {
  auto answer = TRY(client_.Do(ctx, std::move(request)), "{} API request", service);
  if (answer.status >= http::kStatusBadRequest) {
    return Errorf("{} API {}: {}", service, answer.status, answer.body);
  }
  return std::move(answer.body);
}

Result<void> CallbackConnector::StartReceiving(const Context& ctx,
                                               InboundMessageHandler /*handler*/) {
  const Canceller waiting(ctx);
  // Two things end the wait: `ctx`, from which `waiting` descends, and StopReceiving, which
  // reaches it through this callback.
  const auto stopped = stop_.context().OnDone([&] { waiting.Cancel(); });
  waiting.context().Wait();
  return {};
}

ParsedWebhook CallbackConnector::Accept(InboundMessage message) {
  // The id is marked before the message is handled, so a redelivery gets through again only after
  // Forget.
  if (!seen_.Mark(message.platform_msg_id)) return {};
  return {.messages = {std::move(message)}};
}

ToolDefinition MessagingTool(std::string name, std::string description, Json parameters) {
  return {std::move(name), std::move(description), "messaging", model::ToolDirection::kWrite,
          std::move(parameters)};
}

http::ClientRequest JsonPost(std::string url, const Json& body) {
  return http::PostJson(std::move(url), body.Encode()).With("Content-Type", http::kJsonContentType);
}

Result<std::string> PathSegment(std::string_view id) {
  // Escaping would leave these two as they are, while "../x?" becomes the harmless "..%2Fx%3F".
  if (IsOneOf(id, {".", ".."})) return Errorf("invalid path segment {}", Quote(id));
  return http::PathEscape(id);
}

}  // namespace loom::corvane::connector
