#include "corvane/handler/webhook/webhook_handler.h"

#include <string>
#include <vector>

#include "base/db/stored_form.h"
#include "corvane/handler/text_limit.h"
#include "corvane/llm/attribution/attribution.h"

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

// What a configuration keeps of the caller's texts: each event as a quoted item of its list.
uint64_t TextBytes(const WebhookDraft& draft) {
  uint64_t bytes = draft.name.size() + draft.url.size() + draft.secret_token.size();
  for (const std::string& event : draft.events.value_or(std::vector<std::string>())) {
    bytes += event.size() + 4;
  }
  return bytes;
}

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
  const Context& ctx = request.context();
  std::optional<model::WebhookConfig> kept;
  TRY(rows_.KeepCharged(ctx, TextBytes(body), [&]() -> Result<void> {
    kept = TRY(webhooks_.Upsert(ctx, std::move(body), llm::ChargedProjectID(ctx)));
    return {};
  }));
  return Ok(Shown(std::move(*kept)));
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
