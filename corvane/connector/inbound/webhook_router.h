#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "base/http/request.h"
#include "corvane/connector/inbound/attributor.h"
#include "corvane/connector/inbound/inbound.h"
#include "corvane/connector/registry.h"
#include "corvane/event/event_publisher.h"

namespace loom::corvane::connector {

// Hands the callbacks of outside services to their connectors, and publishes the messages that
// pass verification as events. Thread-safe.
class WebhookRouter {
 public:
  WebhookRouter(const Registry& registry, event::EventPublisher& bus, WebhookAttributor& attributor)
      : registry_(registry), bus_(bus), attributor_(attributor) {}

  // Gives the connector its platform's callbacks, in place of an earlier one, for as long as the
  // registry has it active. Does nothing for a connector without a webhook.
  void Register(const ConnectorInstance& instance);

  // Serves a route with the parameter "platform". Answers outside the envelope.
  http::Reply Handle(http::Request& request);

 private:
  InstancePtr ConnectorOf(const std::string& platform) const;
  http::Reply Publish(const http::Request& request, const std::string& connector_id,
                      WebhookHandler& handler, const WebhookCall& call,
                      const std::vector<InboundMessage>& messages);

  const Registry& registry_;
  event::EventPublisher& bus_;
  WebhookAttributor& attributor_;

  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string> connector_ids_;  // By platform.
};

}  // namespace loom::corvane::connector
