/*
 * Sends text and markdown messages to a DingTalk robot's webhook, and checks and parses the
 * callbacks that come back. A send goes from Execute to SendText, which builds the body and the
 * signed address and then reads the verdict out of the answer. For a callback,
 * VerifyWebhookSignature has to run before ParseWebhook, which checks no signature itself. Both
 * directions share the secret and the keyword: without a secret, messages are sent unsigned but
 * every callback is refused.
 */
#include "corvane/connector/chat/dingtalk.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/http/wire/escape.h"
#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

using llm::Param;

constexpr auto kPlatform = model::ConnectorType::kDingtalk;
// Five minutes, allowed on either side of the clock's present time.
constexpr int64_t kFreshnessMillis = 300'000;
constexpr auto kDirectChat = "1";

struct RobotAnswer {
  int64_t errcode = 0;
  std::string errmsg;
};
JSON_FIELDS(RobotAnswer, errcode, errmsg);

struct RobotText {
  std::string content;
};
JSON_FIELDS(RobotText, content);

struct RobotCallback {
  std::string msgtype;
  RobotText text;
  std::string id;
  std::string sender_id;
  std::string sender_name;
  std::string chat_id;
  std::string chat_type;
  int64_t sent_millis = 0;
};
JSON_FIELDS(RobotCallback, msgtype, text, JSON_KEY(id, "msgId"),
            JSON_KEY(sender_id, "senderStaffId"), JSON_KEY(sender_name, "senderNick"),
            JSON_KEY(chat_id, "conversationId"), JSON_KEY(chat_type, "conversationType"),
            JSON_KEY(sent_millis, "createAt"));

// A text of the configuration, which may be long, moved out of it.
std::string Taken(Json& config, std::string_view key) {
  // An absent key gives an empty text, which the methods below read as "not configured".
  Json* const value = config.Find(key);
  return value == nullptr ? std::string() : value->TakeString();
}

// The secret is both the key and the second line of what is signed: for 1000 and "s", the text is
// "1000\ns" under the key "s". Sending and verifying both rely on this one form.
std::string Sign(int64_t millis, std::string_view secret) {
  return crypto::Base64Encode(crypto::HmacSha256(secret, fmt::format("{}\n{}", millis, secret)));
}

}  // namespace

DingTalkConnector::DingTalkConnector(std::string connector_id, Json config, Clock& clock,
                                     http::AddressGuard guard)
    : CallbackConnector(std::move(connector_id), clock, std::move(guard)),
      webhook_url_(Taken(config, "webhook_url")),
      secret_(Taken(config, "secret")),
      keyword_(Taken(config, "keyword")) {
  if (secret_.empty()) {
    log::Warn("dingtalk 连接器未配置 secret：入站 webhook 将拒绝一切回调（fail-closed）",
              {{"connector_id", ID()}});
  }
}

const std::vector<ToolDefinition>& DingTalkConnector::Tools() const {
  static const std::vector<ToolDefinition> tools = {MessagingTool(
      "send_message", "发送文本消息到钉钉群（通过企业内部机器人 webhook）",
      llm::Schema({Param::String("text", "消息文本内容").Required(),
                   Param::String("msgtype", "消息类型：text / markdown（默认 text）"),
                   Param::String("title", "markdown 消息标题（msgtype=markdown 时必填）"),
                   Param::Boolean("at_all", "是否 @所有人（默认 false）"),
                   Param::Array("at_mobiles", "@指定手机号列表")}))};
  return tools;
}

Result<ExecuteResult> DingTalkConnector::Execute(const Context& ctx,
                                                 const ExecuteRequest& request) {
  if (request.tool != "send_message") return UnknownTool(request.tool);
  // A failure in SendText comes back as a failed result with its reason, not as an error of
  // Execute.
  return DoneOrFailed(SendText(ctx, request.params));
}

Result<Json> DingTalkConnector::SendText(const Context& ctx, const Json& params) const {
  const std::string text = params["text"].String();
  if (text.empty()) return Error("text is required");
  if (webhook_url_.empty()) return Error("webhook_url not configured");

  // The address is built anew for each send, because the signature covers the current time.
  const std::string raw =
      TRY(Call(ctx, kPlatform, JsonPost(SignedUrl(), MessageBody(text, params))));
  const auto answer = TRY(json::Decode<RobotAnswer>(raw), "decode response");
  // A refusal can come with a good HTTP status, which Call lets through, so the code in the body
  // decides.
  if (answer.errcode != 0) return Errorf("dingtalk error {}: {}", answer.errcode, answer.errmsg);
  log::Info("dingtalk message sent",
            {{"tool", "send_message"}, {"msgtype", params["msgtype"].String("text")}});
  return Json{{"raw", raw}};
}

Json DingTalkConnector::MessageBody(const std::string& text, const Json& params) const {
  const std::vector<std::string> mobiles = params["at_mobiles"].Strings();
  // With no numbers given, the field is sent as null and not as an empty list.
  const Json at{{"isAtAll", params["at_all"].Bool()},
                {"atMobiles", mobiles.empty() ? Json() : Json(mobiles)}};
  // Any other msgtype, an empty one included, is sent as plain text.
  if (params["msgtype"].String() == "markdown") {
    const std::string title = FirstNonEmpty({params["title"].String(), "通知"});
    return {{"msgtype", "markdown"}, {"markdown", {{"title", title}, {"text", text}}}, {"at", at}};
  }
  // An empty keyword is contained in every text, so without one the text stays as it is. With the
  // keyword "K", "hi" becomes "K hi", while "OK" is left alone.
  const RobotText content{text.contains(keyword_) ? text : keyword_ + " " + text};
  return {{"msgtype", "text"}, {"text", content}, {"at", at}};
}

std::string DingTalkConnector::SignedUrl() const {
  if (secret_.empty()) return webhook_url_;
  const int64_t now = clock().Now().UnixMilli();
  // Joins with "&" where the address already has a query, and with "?" otherwise. Base64 can hold
  // "+", "/" and "=", which must be escaped to survive in a query.
  return fmt::format("{}{}timestamp={}&sign={}", webhook_url_,
                     webhook_url_.contains('?') ? '&' : '?', now,
                     http::QueryEscape(Sign(now, secret_)));
}

// Looks only at the configuration and sends nothing, so it does not tell whether the robot can be
// reached.
Result<void> DingTalkConnector::Health(const Context& /*ctx*/) {
  if (webhook_url_.empty()) return Error("dingtalk webhook_url not configured");
  return {};
}

Result<void> DingTalkConnector::VerifyWebhookSignature(const WebhookCall& call) const {
  if (secret_.empty()) {
    log::Warn(
        "dingtalk webhook: 实例未配置 secret，拒绝入站（fail-closed），请在连接器配置 secret 后重试",
        {{"connector_id", ID()}});
    return Error(kErrWebhookUnauthorized);
  }
  const auto given = [&](std::string_view name) {
    // The query takes precedence; a header is used only where the query has no value.
    return FirstNonEmpty({call.query.Get(name), call.headers.Get(name)});
  };
  // Whatever the reason, the failure is reported as kErrWebhookUnauthorized with the reason as its
  // text.
  TRY_OR(VerifySign(given("timestamp"), given("sign")),
         Errorf(kErrWebhookUnauthorized, "{}", error));
  return {};
}

Result<void> DingTalkConnector::VerifySign(const std::string& timestamp,
                                           std::string_view sign) const {
  if (timestamp.empty() || sign.empty())
    return Error("dingtalk webhook: missing timestamp or sign");
  const auto millis = ParseInt(timestamp);
  if (!millis) return Errorf("dingtalk webhook: invalid timestamp: {}", Quote(timestamp));

  const int64_t now = clock().Now().UnixMilli();
  // Both ends are included: at 1,000,000, stamps from 700,000 to 1,300,000 pass and 699,999 does
  // not. The window is added to our own clock, so an extreme stamp from outside cannot overflow
  // the sum.
  if (*millis < now - kFreshnessMillis || *millis > now + kFreshnessMillis) {
    constexpr auto kStale =
        "dingtalk webhook: request timestamp outside freshness window (possible replay)";
    log::Warn(kStale, {{"ts", *millis}});
    return Error(kStale);
  }
  // The signature is worked out from the parsed number and compared in constant time, so the
  // timing does not tell how much of a guess was right.
  if (!crypto::ConstantTimeEqual(Sign(*millis, secret_), sign)) {
    return Error("dingtalk webhook: sign mismatch");
  }
  return {};
}

Result<ParsedWebhook> DingTalkConnector::ParseWebhook(const WebhookCall& call) {
  const auto callback = TRY(json::Decode<RobotCallback>(call.body), "decode dingtalk callback");
  // Other kinds of message, and texts without the keyword, give an empty result and no error. An
  // empty keyword lets every text through.
  if (callback.msgtype != "text" || !callback.text.content.contains(keyword_)) {
    return ParsedWebhook{};
  }
  // Accept drops a repeated msgId. A callback without a positive creation time gets the present
  // one, and a message in a direct chat counts as a mention, as it is addressed to the robot
  // anyway.
  return Accept({.platform = kPlatform,
                 .platform_msg_id = callback.id,
                 .from_user = callback.sender_id,
                 .from_user_name = callback.sender_name,
                 .chat_id = callback.chat_id,
                 .text = Trim(callback.text.content),
                 .raw_payload = std::string(call.body),
                 .timestamp = callback.sent_millis > 0 ? Time::FromUnixMilli(callback.sent_millis)
                                                       : clock().Now(),
                 .is_mention = callback.chat_type == kDirectChat});
}

}  // namespace loom::corvane::connector
