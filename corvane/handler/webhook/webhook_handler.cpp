#include "corvane/handler/webhook/webhook_handler.h"

namespace loom::corvane::handler {

using webhook::WebhookDraft;

void WebhookHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/webhooks", this);
  routes.Get("", &WebhookHandler::List);
  routes.Post("", &WebhookHandler::Upsert);
  routes.Delete("/:id", &WebhookHandler::Delete);
  routes.Post("/:id/test", &WebhookHandler::Test);
}

Result<Reply> WebhookHandler::List(Request& request) {
  return Ok(TRY(webhooks_.List(request.context())));
}

Result<Reply> WebhookHandler::Upsert(Request& request) {
  const auto body =
      TRY(request.Bind<WebhookDraft>(Required(&WebhookDraft::name, &WebhookDraft::url)));
  return Ok(TRY(webhooks_.Upsert(request.context(), body)));
}

Result<Reply> WebhookHandler::Delete(Request& request) {
  const uint64_t id = TRY(WithCode(kErrInternal, request.UintParam("id")));
  TRY(webhooks_.Delete(request.context(), id));
  return OkWithMsg("已删除");
}

Result<Reply> WebhookHandler::Test(Request& request) {
  const uint64_t id = TRY_OR(request.UintParam("id"), Fail(kErrNotFound));
  return Ok(TRY(webhooks_.Test(request.context(), id)));
}

}  // namespace loom::corvane::handler
