/*
 * Stores webhook settings and sends a test event to one on request. Upsert encrypts the token
 * before anything is written, and Test decrypts it just for the request header, so the settings
 * returned by the other calls hold the encrypted form. Updates and deletions that match no row are
 * reported as not found.
 */
#include "corvane/service/webhook/webhook_service.h"

#include "base/http/client/errors.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::webhook {

using model::WebhookConfig;

Result<std::vector<WebhookConfig>> WebhookService::List(const Context& ctx) const {
  return db_.From<WebhookConfig>(ctx).Order("id DESC").Find();
}

Result<WebhookConfig> WebhookService::Upsert(const Context& ctx, WebhookDraft draft,
                                             std::string charged_project_id) const {
  const bool sets_events = draft.events.has_value();
  WebhookConfig config{.charged_project_id = std::move(charged_project_id),
                       .name = std::move(draft.name),
                       .url = std::move(draft.url),
                       .events = {std::move(draft.events)},
                       .enabled = draft.enabled};
  config.secret_token = TRY(cipher_.EncryptString(draft.secret_token));
  if (draft.id == 0) {
    TRY(db_.Create(ctx, config));
    return config;
  }

  // Just these columns are overwritten, so `enabled` can be set to false and the token to empty.
  // An empty `events` list clears the stored events, while an absent one leaves them alone.
  std::vector<std::string_view> columns = {"charged_project_id", "name", "url", "secret_token",
                                           "enabled"};
  if (sets_events) columns.push_back("events");
  const auto row = db_.From<WebhookConfig>(ctx).WhereID(draft.id);
  if (TRY(row.UpdateFrom(config, columns)) == 0) {
    return AppError(kErrNotFound, "回调配置未更新：该 id 不存在或已被删除（未命中不算成功）");
  }
  // Read back because `config` lacks the row's id and any events that were kept.
  return row.First();
}

Result<void> WebhookService::Delete(const Context& ctx, uint64_t id) const {
  if (TRY(db_.From<WebhookConfig>(ctx).WhereID(id).Delete()) > 0) return {};
  return AppError(kErrNotFound, "回调配置未删除：该 id 不存在或已被删除");
}

Result<Delivery> WebhookService::Test(const Context& ctx, uint64_t id) const {
  const auto config = TRY(db_.From<WebhookConfig>(ctx).WhereID(id).FirstOr(Fail(kErrNotFound)));
  const Json event{{"event", "webhook.test"},
                   {"id", config.id},
                   {"name", config.name},
                   {"sent_at", clock_.Now().Rfc3339()}};
  auto request = http::PostJson(config.url, event.Encode());
  // If decryption fails, nothing is sent.
  const std::string token = TRY(cipher_.DecryptString(config.secret_token));
  if (!token.empty()) request.headers.Set("X-Webhook-Token", token);

  // Detached, so the delivery does not end with the caller's request; the client's 10 s timeout
  // bounds it.
  const auto answer = client_.Open(ctx.Detached(), std::move(request));
  // Any answer counts as a delivery result: a 404 gives `ok` false with status 404. An unsendable
  // address is the caller's error, and other failures give a result with status 0.
  if (answer) return Delivery{answer->ok(), answer->status, "投递完成"};
  if (answer.error().Is(http::kErrUnsendable)) {
    return AppErrorf(kErrValidation, "回调地址无效: {}", answer.error());
  }
  return Delivery{.message = fmt::format("投递失败: {}", answer.error())};
}

}  // namespace loom::corvane::webhook
