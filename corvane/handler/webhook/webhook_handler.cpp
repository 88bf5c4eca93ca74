#include "corvane/handler/webhook/webhook_handler.h"

#include <string>
#include <vector>

#include "base/db/stored_form.h"
#include "corvane/handler/text_limit.h"

namespace loom::corvane::handler {
namespace {

using webhook::WebhookDraft;

// Of a token as it is sent: its encrypted form is stored, which is longer.
constexpr size_t kMaxTokenChars = 128;

// A configuration as answers show it: every column, the token as empty text. The stored token
// leaves the engine only in the header of a delivery.
struct ShownWebhook {
  model::WebhookConfig config;
  std::string secret_token;
};
JSON_FIELDS(ShownWebhook, JSON_INLINE(config), secret_token);

ShownWebhook Shown(model::WebhookConfig config) { return {.config = std::move(config)}; }

}  // namespace

void WebhookHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/webhooks", this);
  routes.Get("", &WebhookHandler::List);
  routes.Post("", &WebhookHandler::Upsert);
  routes.Delete("/:id", &WebhookHandler::Delete);
  routes.Post("/:id/test", &WebhookHandler::Test);
}

Result<Reply> WebhookHandler::List(Request& request) {
  std::vector<ShownWebhook> shown;
  for (model::WebhookConfig& config : TRY(webhooks_.List(request.context()))) {
    shown.push_back(Shown(std::move(config)));
  }
  return Ok(std::move(shown));
}

Result<Reply> WebhookHandler::Upsert(Request& request) {
  auto body = TRY(request.Bind<WebhookDraft>(Required(&WebhookDraft::name, &WebhookDraft::url)));
  request.ReleaseBody();  // A long list of events is moved on to the row, beside little else.
  const auto& table = model::WebhookConfig::Table();
  TRY(db::CheckTextLength(table, "name", body.name));
  TRY(db::CheckTextLength(table, "url", body.url));
  TRY(CheckTextLength("secret_token", body.secret_token, kMaxTokenChars));
  return Ok(Shown(TRY(webhooks_.Upsert(request.context(), std::move(body)))));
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
