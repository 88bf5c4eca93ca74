/*
 * Posts text to Slack channels and turns signed callbacks into inbound messages. A send goes from
 * Execute through SendText, and the "ok" member of Slack's answer decides whether it succeeded. A
 * callback must pass VerifySignature before ParseWebhook decodes its body; after that it is
 * answered as a handshake, ignored, or handed to Accept. The bot token serves sending and the
 * health check, the signing secret only callbacks, so either direction can work without the other.
 */
#include "corvane/connector/chat/slack.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

using llm::Param;

constexpr auto kPlatform = model::ConnectorType::kSlack;
constexpr int64_t kMaxAgeSeconds = 300;

// Slack reports a refused call in the body, not by the HTTP status, so `ok` has to be read. It
// starts as false, so an answer without it does not pass for a success.
struct SlackAnswer {
  bool ok = false;
  std::string error;
};
JSON_FIELDS(SlackAnswer, ok, error);

struct SlackEvent {
  std::string type;
  std::string user;
  std::string text;
  std::string channel;
  std::string ts;
  std::string event_ts;
  std::string bot_id;
};
JSON_FIELDS(SlackEvent, type, user, text, channel, ts, event_ts, bot_id);

// Holds both kinds of callback: the handshake carries `challenge`, the others carry `event`, and
// `type` tells them apart.
struct SlackCallback {
  std::string type;
  std::string challenge;
  SlackEvent event;
};
JSON_FIELDS(SlackCallback, type, challenge, event);

}  // namespace

SlackConnector::SlackConnector(std::string connector_id, const Json& config, Clock& clock,
                               std::string origin)
    : CallbackConnector(std::move(connector_id), clock),
      origin_(std::move(origin)),
      authorization_("Bearer " + config["bot_token"].String()),
      signing_secret_(config["signing_secret"].String()) {
  // A missing secret does not stop construction, since sending needs only the token.
  if (signing_secret_.empty()) {
    log::Warn(
        "slack 连接器未配置 signing_secret：入站 webhook 将拒绝一切回调（fail-closed），出站不受影响",
        {{"connector_id", ID()}});
  }
}

const std::vector<ToolDefinition>& SlackConnector::Tools() const {
  static const std::vector<ToolDefinition> tools = {MessagingTool(
      "send_message", "发送文本消息到 Slack 频道（需指定 channel ID 或名称）",
      llm::Schema({Param::String("channel", "目标频道 ID 或名称（如 #general）").Required(),
                   Param::String("text", "消息文本").Required()}))};
  return tools;
}

Result<ExecuteResult> SlackConnector::Execute(const Context& ctx, const ExecuteRequest& request) {
  if (request.tool != "send_message") return UnknownTool(request.tool);
  return DoneOrFailed(SendText(ctx, request.params));
}

Result<Json> SlackConnector::SendText(const Context& ctx, const Json& params) const {
  const std::string channel = params["channel"].String();
  const std::string text = params["text"].String();
  // Checked here so that no request goes out without a target or a text.
  if (channel.empty() || text.empty()) return Error("channel and text are required");

  auto request = JsonPost(origin_ + "/api/chat.postMessage", {{"channel", channel}, {"text", text}})
                     .With("Authorization", authorization_);
  const std::string raw = TRY(Call(ctx, kPlatform, std::move(request)));
  const auto answer = TRY(json::Decode<SlackAnswer>(raw), "decode response");
  // The call itself went through; this is Slack's own refusal, such as "slack error:
  // channel_not_found".
  if (!answer.ok) return Errorf("slack error: {}", answer.error);
  log::Info("slack message sent", {{"tool", "send_message"}, {"channel", channel}});
  return Json{{"raw", raw}};
}

// Asks auth.test, which checks the token without posting anything. An unreachable server, an
// unreadable answer and a refused token each end in an error.
Result<void> SlackConnector::Health(const Context& ctx) {
  const auto answer = TRY(client().Do(ctx, {.method = "POST",
                                            .url = origin_ + "/api/auth.test",
                                            .headers = {{"Authorization", authorization_}}}),
                          "slack health check");
  if (!TRY(json::Decode<SlackAnswer>(answer.body)).ok) return Error("slack bot token invalid");
  return {};
}

Result<ParsedWebhook> SlackConnector::ParseWebhook(const WebhookCall& call) {
  // Must come before the signature check: an HMAC with an empty key can be computed by anyone.
  if (signing_secret_.empty()) {
    return Errorf(kErrWebhookUnauthorized, "slack signing_secret not configured");
  }
  TRY_OR(VerifySignature(call),
         Errorf(kErrWebhookUnauthorized, "slack signature verification failed: {}", error));

  const auto callback = TRY(json::Decode<SlackCallback>(call.body), "decode slack event");
  // Slack sends this to confirm a callback address and expects the challenge back as it was. It
  // comes after the signature check, so a handshake has to be signed too.
  if (callback.type == "url_verification") {
    return ParsedWebhook{.handshake =
                             http::Reply{http::kStatusOk, "text/plain", callback.challenge}};
  }
  const SlackEvent& event = callback.event;
  // Posts by bots are skipped because this connector's own messages come back as events, and
  // answering them could loop. The empty result is not an error.
  if (!IsOneOf(event.type, {"message", "app_mention"}) || !event.bot_id.empty()) {
    return ParsedWebhook{};
  }
  // Slack writes seconds with a fraction: "1700000000.000200" becomes 1700000000. Text that is not
  // a number falls back to the clock.
  const auto sent = ParseFloat(event.event_ts);
  // One post can arrive both as "message" and as "app_mention"; both carry the same `ts` and thus
  // get the same platform_msg_id.
  return Accept({.platform = kPlatform,
                 .platform_msg_id = FirstNonEmpty({event.ts, event.event_ts}),
                 .from_user = event.user,
                 .chat_id = event.channel,
                 .text = Trim(event.text),
                 .raw_payload = std::string(call.body),
                 .timestamp = sent ? Time::FromUnix(TruncateToInt(*sent)) : clock().Now(),
                 .is_mention = event.type == "app_mention"});
}

Result<void> SlackConnector::VerifySignature(const WebhookCall& call) const {
  const std::string_view timestamp = call.headers.Get("X-Slack-Request-Timestamp");
  const std::string_view signature = call.headers.Get("X-Slack-Signature");
  if (timestamp.empty() || signature.empty()) return Error("missing slack signature headers");

  const auto seconds = ParseInt(timestamp);
  if (!seconds) return Errorf("invalid request timestamp: {}", Quote(timestamp));
  // With the clock at 1000, a timestamp of 700 is still accepted and 699 is refused. The timestamp
  // is part of the signed text, so an old callback cannot be given a new one.
  if (*seconds < clock().Now().Unix() - kMaxAgeSeconds) {
    return Error("request timestamp too old (possible replay)");
  }
  // Needs the body byte for byte as received; JSON that was decoded and encoded again could differ
  // and would not match.
  const std::string expected =
      "v0=" + crypto::HmacSha256Hex(signing_secret_, fmt::format("v0:{}:{}", timestamp, call.body));
  // The comparison takes as long for a near miss as for a far one, so its timing does not tell how
  // much of a signature was right.
  if (!crypto::ConstantTimeEqual(expected, signature)) return Error("signature mismatch");
  return {};
}

}  // namespace loom::corvane::connector
