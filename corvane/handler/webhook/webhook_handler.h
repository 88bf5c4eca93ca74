#pragma once

#include "corvane/config/row_room.h"
#include "corvane/handler/handler.h"
#include "corvane/service/webhook/webhook_service.h"

namespace loom::corvane::handler {

// /api/v1/webhooks: the outgoing webhooks, shared by all hosted projects. What a configuration
// keeps of the caller's texts is weighed in `rows`, charged to the project whose request writes it.
class WebhookHandler {
 public:
  WebhookHandler(const webhook::WebhookService& webhooks, const config::RowRoom& rows)
      : webhooks_(webhooks), rows_(rows) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> List(Request& request);
  Result<Reply> Upsert(Request& request);
  Result<Reply> Delete(Request& request);
  Result<Reply> Test(Request& request);

  const webhook::WebhookService& webhooks_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::handler
