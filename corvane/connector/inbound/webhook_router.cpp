/*
 * Takes a service's callback from HTTP request to stored events. Register maps a platform to a
 * connector's id, and Handle looks the live connector up, checks and parses the call through its
 * WebhookHandler side, then passes the messages to Publish. Publish attributes them to a project
 * and puts each on the bus. The order matters: nothing is parsed before the signature check, and
 * nothing is published before parsing succeeds. The map is the state that calls share, guarded by
 * a shared mutex.
 */
#include "corvane/connector/inbound/webhook_router.h"

#include <mutex>

#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

constexpr int kStatusNotImplemented = 501;
constexpr size_t kTitleChars = 100;
// Anyone may call, and the body must be read before it can be verified.
constexpr size_t kMaxCallbackBytes = 4 << 20;

http::Reply Refusal(int status, std::string_view reason) {
  return http::JsonReply(status, {{"error", reason}});
}

// The event gets an id of its own; the service's message id is kept as source_event_id. Only the
// title is cut, while content holds the full text.
model::Event ConvertToEvent(const InboundMessage& message, const std::string& project_id) {
  return {.event_id = crypto::NewUuid(),
          .source = message.platform,
          .source_event_id = message.platform_msg_id,
          .event_type = "message",
          .title = CutChars(message.text, kTitleChars),
          .content = message.text,
          .raw_payload = message.raw_payload,
          .priority = model::EventPriority::kNormal,
          .project_id = project_id,
          .status = model::EventStatus::kPending};
}

http::Reply RefuseUnparsed(const http::Request& request, const Error& error) {
  const std::string platform = request.Param("platform");
  if (error.Is(kErrWebhookUnauthorized)) {
    log::Warn("webhook: unauthorized (fail-closed)",
              {{"error", error}, {"platform", platform}, {"remote_ip", request.ClientIP()}});
    // The caller learns no more than this, while the log keeps the cause and the address. Other
    // parse errors are returned with their text.
    return Refusal(http::kStatusUnauthorized, "unauthorized");
  }
  log::Error("webhook: parse failed", {{"error", error}, {"platform", platform}});
  return Refusal(http::kStatusBadRequest, "parse failed: " + error.text());
}

}  // namespace

void WebhookRouter::Register(const ConnectorInstance& instance) {
  const auto* inbound = dynamic_cast<const InboundConnector*>(&instance);
  if (inbound == nullptr || inbound->WebhookPath().empty()) return;
  const std::string platform(inbound->WebhookPath());

  const std::unique_lock lock(mutex_);
  // second is false when the platform already had an entry, even one of the same connector, so
  // registering again also logs the warning.
  if (!connector_ids_.insert_or_assign(platform, instance.ID()).second) {
    log::Warn("webhook platform already registered, overwriting", {{"platform", platform}});
  }
  log::Info("inbound connector registered for webhook",
            {{"platform", platform}, {"connector_id", instance.ID()}});
}

// Only the id is stored, and the registry is asked on each call. A connector that is no longer
// active therefore gives null, and Handle answers 404, without any step to unregister it.
InstancePtr WebhookRouter::ConnectorOf(const std::string& platform) const {
  const std::shared_lock lock(mutex_);
  const auto found = connector_ids_.find(platform);
  if (found == connector_ids_.end()) return nullptr;
  const auto live = registry_.GetActive(found->second);
  return live ? live->instance : nullptr;
}

http::Reply WebhookRouter::Handle(http::Request& request) {
  const std::string platform = request.Param("platform");
  // The shared pointer keeps the connector alive until the answer is made, even if the registry
  // drops it meanwhile.
  const InstancePtr instance = ConnectorOf(platform);
  if (!instance) {
    log::Warn("webhook: platform not registered", {{"platform", platform}});
    return Refusal(http::kStatusNotFound, "unknown platform");
  }
  // ConnectorInstance and WebhookHandler are unrelated types, so only a dynamic_cast can tell
  // whether this object is both.
  auto* handler = dynamic_cast<WebhookHandler*>(instance.get());
  if (handler == nullptr) {
    log::Warn("webhook: connector does not implement WebhookHandler", {{"platform", platform}});
    return Refusal(kStatusNotImplemented, "webhook not supported for this platform");
  }
  const auto body = request.Body(kMaxCallbackBytes);
  if (!log::ErrorIfFailed(body, "webhook: read body failed", {{"platform", platform}})) {
    return Refusal(http::kStatusBadRequest, "read body failed");
  }

  // The call holds references and a view into `request` and `body`, so both must outlive it.
  const WebhookCall call{request.query(), request.headers(), *body};
  // A handler that does not override this check passes it, and must then prove the sender in
  // ParseWebhook.
  if (!log::WarnIfFailed(handler->VerifyWebhookSignature(call),
                         "webhook: signature verification failed, rejected",
                         {{"platform", platform}, {"remote_ip", request.ClientIP()}})) {
    return Refusal(http::kStatusUnauthorized, "signature verification failed");
  }
  const auto parsed = handler->ParseWebhook(call);
  if (!parsed) return RefuseUnparsed(request, parsed.error());
  // A handshake is the whole answer, so messages parsed alongside it are not published.
  if (parsed->handshake) return *parsed->handshake;
  return Publish(request, instance->ID(), *handler, call, parsed->messages);
}

http::Reply WebhookRouter::Publish(const http::Request& request, const std::string& connector_id,
                                   WebhookHandler& handler, const WebhookCall& call,
                                   const std::vector<InboundMessage>& messages) {
  const std::string platform = request.Param("platform");
  // Looked up once per callback, since all its messages come through the same connector and so
  // share one project.
  const auto [project_id, source] = attributor_.AttributeProject(request.context(), connector_id);
  // Without a project the messages are still published, with an empty project_id. Whether the body
  // names a project is only logged and never used to choose one.
  if (project_id.empty()) {
    log::Warn("webhook: 入站事件无项目归属（派单侧按无归属拒派，W4-07 口径不变）",
              {{"platform", platform},
               {"connector_id", connector_id},
               {"attribution", source},
               {"body_claims_project_id", call.body.contains(R"("project_id")")}});
  }

  bool all_stored = true;
  for (const InboundMessage& message : messages) {
    model::Event event = ConvertToEvent(message, project_id);
    if (!log::ErrorIfFailed(
            bus_.Publish(request.context(), event), "webhook: publish event failed",
            {{"platform", platform}, {"platform_msg_id", message.platform_msg_id}})) {
      // The loop goes on after a failure. If the second of three messages fails, the first and
      // third are still published and the answer is 500. Forgetting just the second lets a
      // redelivery bring it in, while a handler that remembers ids can drop the other two.
      handler.Forget(message);
      all_stored = false;
      continue;
    }
    log::Info("webhook message received and published",
              {{"platform", platform},
               {"event_id", event.event_id},
               {"platform_msg_id", message.platform_msg_id},
               {"from_user", message.from_user},
               {"project_id", project_id},
               {"attribution", source}});
  }
  // Only a failure makes the sender deliver again.
  if (!all_stored) return Refusal(http::kStatusInternalServerError, "publish event failed");
  // A callback without messages also ends here, with "received" 0, so the sender has no cause to
  // repeat it.
  return http::JsonReply(http::kStatusOk, {{"ok", true}, {"received", messages.size()}});
}

}  // namespace loom::corvane::connector
