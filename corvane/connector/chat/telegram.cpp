/*
 * Offers a Telegram bot's sending as two tools and hands receiving to a poller. Execute picks the
 * tool, and both end in SendText, which posts "sendMessage" through the same TelegramApi that the
 * receiver polls with. Notifications are formatted and escaped here, while plain messages go out
 * as the caller wrote them.
 */
#include "corvane/connector/chat/telegram.h"

#include "base/core/html.h"
#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

using llm::Param;

// Escapes the finished text as a whole, so that no `<` or `&` in a title or body is read as
// markup. Severity "warn", title "Disk" and body "a<b" give "[WARN] Disk\n\na&lt;b"; an empty
// severity gives "[INFO]".
std::string NotificationHtml(const Json& params) {
  const std::string severity = FirstNonEmpty({params["severity"].String(), "info"});
  return EscapeHtmlText(fmt::format("[{}] {}\n\n{}", ToUpper(severity), params["title"].String(),
                                    params["body"].String()));
}

}  // namespace

// The receiver is given `api_` by reference, so `api_` must stay declared before it: members are
// built in that order and destroyed in reverse.
TelegramConnector::TelegramConnector(std::string connector_id, const Json& config, Clock& clock,
                                     std::string_view origin)
    : ChatConnector(std::move(connector_id), clock),
      api_(origin, config["bot_token"].String()),
      receiver_(ID(), api_, clock) {}

const std::vector<ToolDefinition>& TelegramConnector::Tools() const {
  static const std::vector<ToolDefinition> tools = {
      MessagingTool("send_message", "发送文本消息到 Telegram 聊天（chat_id 可为用户 ID 或群组 ID）",
                    llm::Schema({Param::String("chat_id", "目标聊天 ID").Required(),
                                 Param::String("text", "消息文本").Required(),
                                 Param::String("parse_mode", "MarkdownV2 / HTML（可选）")})),
      MessagingTool("send_notification", "发送简洁通知消息（封装 send_message，支持自动格式化）",
                    llm::Schema({Param::String("chat_id").Required(),
                                 Param::String("title", "通知标题").Required(),
                                 Param::String("body", "通知正文").Required(),
                                 Param::String("severity", "info / warn / error")})),
  };
  return tools;
}

Result<ExecuteResult> TelegramConnector::Execute(const Context& ctx,
                                                 const ExecuteRequest& request) {
  const Json& params = request.params;
  const std::string chat_id = params["chat_id"].String();
  if (request.tool == "send_notification") {
    // The mode must be "HTML" to match the escaping; without it the reader would see "&lt;"
    // instead of "<".
    return SendText(ctx, chat_id, NotificationHtml(params), "HTML");
  }
  if (request.tool != "send_message") return UnknownTool(request.tool);
  const std::string text = params["text"].String();
  if (chat_id.empty() || text.empty()) return Failed("chat_id and text are required");
  // The text is not escaped here, so with a parse_mode the caller must already follow that mode's
  // rules.
  return SendText(ctx, chat_id, text, params["parse_mode"].String());
}

Result<ExecuteResult> TelegramConnector::SendText(const Context& ctx, const std::string& chat_id,
                                                  const std::string& text,
                                                  const std::string& parse_mode) const {
  http::Query form{{"chat_id", chat_id}, {"text", text}};
  // Left out when empty, which makes Telegram show the text as it stands.
  if (!parse_mode.empty()) form.Set("parse_mode", parse_mode);
  const RawJson result = TRY(api_.Call(ctx, "sendMessage", form));
  return Done({{"raw", result.text()}});
}

}  // namespace loom::corvane::connector
