#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/webhook/webhook_service.h"

namespace loom::corvane::handler {

// /api/v1/webhooks: the outgoing webhooks, shared by all hosted projects.
class WebhookHandler {
 public:
  explicit WebhookHandler(const webhook::WebhookService& webhooks) : webhooks_(webhooks) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> List(Request& request);
  Result<Reply> Upsert(Request& request);
  Result<Reply> Delete(Request& request);
  Result<Reply> Test(Request& request);

  const webhook::WebhookService& webhooks_;
};

}  // namespace loom::corvane::handler
