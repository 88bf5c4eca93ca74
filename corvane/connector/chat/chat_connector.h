// What the connectors of the chat services have in common.
#pragma once

#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "corvane/connector/inbound/deduplicator.h"
#include "corvane/connector/inbound/inbound.h"
#include "corvane/llm/tool_schema.h"

namespace loom::corvane::connector {

class ChatConnector : public InboundConnector {
 public:
  std::string ID() const final { return connector_id_; }

 protected:
  // A `guard` sees each address before it is connected to: for a service whose address its
  // configuration names.
  ChatConnector(std::string connector_id, Clock& clock, http::AddressGuard guard = {})
      : connector_id_(std::move(connector_id)),
        clock_(clock),
        client_({.timeout = 15s, .address_guard = std::move(guard)}) {}

  Clock& clock() const { return clock_; }
  const http::Client& client() const { return client_; }

  // The body of an answer whose status is below 400. Failures name the `service`.
  Result<std::string> Call(const Context& ctx, std::string_view service,
                           http::ClientRequest request) const;

 private:
  const std::string connector_id_;
  Clock& clock_;
  const http::Client client_;
};

// A chat connector whose messages arrive only by webhook, possibly more than once.
class CallbackConnector : public ChatConnector, public WebhookHandler {
 public:
  // There is nothing to fetch: it blocks until StopReceiving, or until `ctx` ends.
  Result<void> StartReceiving(const Context& ctx, InboundMessageHandler handler) final;
  void StopReceiving() final { stop_.Cancel(); }
  void Forget(const InboundMessage& message) final { seen_.Forget(message.platform_msg_id); }

 protected:
  using ChatConnector::ChatConnector;

  // The message, unless it is a redelivery.
  ParsedWebhook Accept(InboundMessage message);

 private:
  const Canceller stop_;
  Deduplicator seen_;
};

// A tool that sends something, and so is a write.
ToolDefinition MessagingTool(std::string name, std::string description, Json parameters);

http::ClientRequest JsonPost(std::string url, const Json& body);

// An outside id as one segment of a path, from which it cannot break out.
Result<std::string> PathSegment(std::string_view id);

}  // namespace loom::corvane::connector
