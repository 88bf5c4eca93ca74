// The receiving side of connectors.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/time.h"
#include "base/http/reply.h"
#include "base/http/wire/headers.h"
#include "base/http/wire/query.h"
#include "corvane/connector/instance.h"

namespace loom::corvane::connector {

// A chat message in the form that all services share.
struct InboundMessage {
  std::string platform;
  std::string platform_msg_id;
  std::string from_user;
  std::string from_user_name;
  std::string chat_id;
  std::string text;
  std::string raw_payload;  // The service's JSON.
  Time timestamp;           // Of sending; of receiving where the service gives none.
  bool is_mention = false;  // Whether the message addresses the bot.
};

using InboundMessageHandler = std::function<Result<void>(const Context&, const InboundMessage&)>;

class InboundConnector : public ConnectorInstance {
 public:
  // For a connector that fetches its messages itself. The engine starts no such receiver.
  virtual Result<void> StartReceiving(const Context& ctx, InboundMessageHandler handler) = 0;
  virtual void StopReceiving() = 0;

  // The platform name under which its webhook is routed; empty when it has none.
  virtual std::string_view WebhookPath() const { return {}; }
};

inline constexpr Sentinel kErrWebhookUnauthorized{"webhook unauthorized"};

struct WebhookCall {
  const http::Query& query;
  const http::Headers& headers;
  std::string_view body;
};

struct ParsedWebhook {
  std::vector<InboundMessage> messages;
  std::optional<http::Reply> handshake;  // When set, the whole answer.
};

// Reads a service's callbacks. Without its secret it refuses them all. Thread-safe.
class WebhookHandler {
 public:
  virtual ~WebhookHandler() = default;

  // For a scheme that can be checked before the body is looked at.
  virtual Result<void> VerifyWebhookSignature(const WebhookCall& /*call*/) const { return {}; }
  // A sender that cannot prove itself is kErrWebhookUnauthorized.
  virtual Result<ParsedWebhook> ParseWebhook(const WebhookCall& call) = 0;
  // The message was not stored, so its redelivery must not count as a duplicate.
  virtual void Forget(const InboundMessage& /*message*/) {}
};

}  // namespace loom::corvane::connector
