/*
 * Sends Feishu messages, cards and thread replies with a tenant access token that it fetches and
 * caches. Execute obtains the token, builds a path and body for the chosen tool, and passes them
 * to Post, which judges the answer by the code in its body. The cached token and its expiry are
 * the only state that changes after construction, and both are guarded by one mutex. Inbound
 * callbacks take a separate path through the callbacks member and need no access token.
 */
#include "corvane/connector/chat/feishu.h"

#include "base/http/wire/escape.h"
#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

using llm::Param;

constexpr Duration kTokenRenewalMargin = 60s;

// Feishu reports a refusal through `code` in the body, so the token counts only when `code` is 0.
struct TokenAnswer {
  int64_t code = 0;
  std::string msg;
  std::string tenant_access_token;
  int32_t expire = 0;  // Seconds.
};
JSON_FIELDS(TokenAnswer, code, msg, tenant_access_token, expire);

// The id type is the caller's text, so it is escaped to keep characters such as & from adding
// query parameters.
std::string MessagesPath(const Json& params) {
  return "/im/v1/messages?receive_id_type=" + http::QueryEscape(params["receive_id_type"].String());
}

Json MessageBody(const Json& params, const Json& type, const Json& content) {
  return {{"receive_id", params["receive_id"]}, {"msg_type", type}, {"content", content}};
}

}  // namespace

// The credentials are kept as a ready JSON object because they are the whole body of each token
// request.
FeishuConnector::FeishuConnector(std::string connector_id, const Json& config, Clock& clock,
                                 const std::string& origin)
    : ChatConnector(std::move(connector_id), clock),
      api_base_(origin + "/open-apis"),
      credentials_{{"app_id", config["app_id"].String()},
                   {"app_secret", config["app_secret"].String()}},
      callbacks_(ID(), config) {}

const std::vector<ToolDefinition>& FeishuConnector::Tools() const {
  static const std::vector<ToolDefinition> tools = {
      MessagingTool(
          "send_message", "发送文本消息到飞书聊天（需指定 receive_id_type 和 receive_id）",
          llm::Schema(
              {Param::String("receive_id_type", "open_id / user_id / union_id / email / chat_id")
                   .Required(),
               Param::String("receive_id", "接收方 ID").Required(),
               Param::String("msg_type", "text / post / image / interactive").Required(),
               Param::String("content", "消息内容 JSON 字符串").Required()})),
      MessagingTool("send_card", "发送飞书互动卡片（任务卡片/审批卡片 JSON）",
                    llm::Schema({Param::String("receive_id_type").Required(),
                                 Param::String("receive_id").Required(),
                                 Param::Object("card", "飞书互动卡片 JSON").Required()})),
      MessagingTool("reply_thread", "在飞书消息 Thread 中回复消息",
                    llm::Schema({Param::String("message_id", "被回复的消息 ID").Required(),
                                 Param::String("content", "回复内容 JSON").Required(),
                                 Param::String("msg_type", "默认 text")})),
  };
  return tools;
}

Result<ExecuteResult> FeishuConnector::Execute(const Context& ctx, const ExecuteRequest& request) {
  // Fetched before the tool is chosen, so a failure to get a token is what the caller sees,
  // whatever tool was named.
  const std::string token = TRY(TenantAccessToken(ctx));
  const Json& params = request.params;
  if (request.tool == "send_message") {
    auto sent = Post(ctx, token, MessagesPath(params),
                     MessageBody(params, params["msg_type"], params["content"]));
    if (sent) log::Info("feishu message sent", {{"tool", request.tool}});
    return sent;
  }
  if (request.tool == "send_card") {
    // Feishu takes `content` as a string that holds JSON, so the card object is encoded first:
    // {"a":1} travels as the text "{\"a\":1}". For send_message the caller has already supplied
    // such a string.
    return Post(ctx, token, MessagesPath(params),
                MessageBody(params, "interactive", params["card"].Encode()));
  }
  if (request.tool == "reply_thread") {
    // The message id becomes part of the path, so it goes through PathSegment, and a failure there
    // stops the reply before it is posted.
    const std::string message = TRY(PathSegment(params["message_id"].String()));
    // A reply without msg_type goes out as "text". The receiver is not named, since the message
    // being answered determines the chat.
    return Post(
        ctx, token, fmt::format("/im/v1/messages/{}/reply", message),
        {{"msg_type", params["msg_type"].String("text")}, {"content", params["content"].String()}});
  }
  return UnknownTool(request.tool);
}

Result<ExecuteResult> FeishuConnector::Post(const Context& ctx, const std::string& token,
                                            const std::string& path, const Json& body) const {
  const std::string raw =
      TRY(Call(ctx, model::ConnectorType::kFeishu,
               JsonPost(api_base_ + path, body).With("Authorization", "Bearer " + token)));
  // A call can succeed over HTTP and still be refused by Feishu. Any nonzero code becomes an error
  // that carries the whole answer, so the caller can see the reason.
  if (const int64_t code = Json::ParseOrNull(raw)["code"].Int(); code != 0) {
    return Errorf("feishu API {}: {}", code, raw);
  }
  return Done({{"raw", raw}});
}

// Getting a token proves that the credentials are accepted. While a cached token is still fresh,
// this succeeds without a new request.
Result<void> FeishuConnector::Health(const Context& ctx) {
  TRY(TenantAccessToken(ctx));
  return {};
}

// Calls that find the token stale may each fetch one, rather than wait for one another.
Result<std::string> FeishuConnector::TenantAccessToken(const Context& ctx) {
  {
    // The block ends the lock before the request below, so a slow token fetch does not hold up
    // other threads. The token is copied out while the lock is still held.
    const std::lock_guard lock(token_mutex_);
    if (!token_.empty() && clock().Now() < token_expires_at_) return token_;
  }
  const auto response =
      TRY(client().Do(ctx, http::PostJson(api_base_ + "/auth/v3/tenant_access_token/internal",
                                          credentials_.Encode())),
          "request tenant_access_token");
  const auto answer = TRY(json::Decode<TokenAnswer>(response.body), "decode token response");
  if (answer.code != 0) return Errorf("feishu auth error: code={} msg={}", answer.code, answer.msg);

  // Token and expiry change under one lock, so no reader pairs a new token with an old expiry.
  // When several calls fetch at once, the last to arrive here is the one kept.
  const std::lock_guard lock(token_mutex_);
  token_ = answer.tenant_access_token;
  // The margin retires the token early, so that it doesn't run out during a call. A lifetime of
  // 7200 s means 7140 s of reuse; one of 60 s or less is stale at once, and the next call fetches
  // again.
  token_expires_at_ = clock().Now() + Seconds(answer.expire) - kTokenRenewalMargin;
  return token_;
}

// The arrival time is read here and passed in, which leaves the callback reader without a clock of
// its own.
Result<ParsedWebhook> FeishuConnector::ParseWebhook(const WebhookCall& call) {
  return callbacks_.Parse(call.body, clock().Now());
}

}  // namespace loom::corvane::connector
