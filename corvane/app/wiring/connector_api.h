#pragma once

#include "corvane/app/wiring/connectors.h"
#include "corvane/app/wiring/events.h"
#include "corvane/handler/connector/connector_handler.h"
#include "corvane/handler/webhook/webhook_handler.h"

namespace loom::corvane::wiring {

// The routes of the connectors, of their inbound webhooks and of the outgoing webhooks.
struct ConnectorApi final : Phase {
  ConnectorApi(Core& core, Connectors& connectors, Events& events);
  void BindRoutes(const handler::RouteGroups& groups) override;

  connector::WebhookAttributor attributor;
  connector::WebhookRouter inbound;
  connector::ConnectorAdmin admin;
  handler::ConnectorHandler connector_handler;
  webhook::WebhookService outgoing;
  handler::WebhookHandler webhook_handler;
};

}  // namespace loom::corvane::wiring
