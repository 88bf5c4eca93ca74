/*
 * Builds mails from tool parameters and sends them through the SMTP account read at construction.
 * Execute leads to SendEmail or SendNotification; both start from Addressed, check what is
 * required, and end in Deliver, which sends under a deadline. Missing input gives a failed result
 * before any connection is made, whereas an SMTP failure comes back as an error.
 */
#include "corvane/connector/email/email.h"

#include "base/core/html.h"
#include "base/core/text.h"
#include "base/http/client/line_connection.h"
#include "corvane/connector/email/resources.h"
#include "corvane/llm/tool_schema.h"

namespace loom::corvane::connector {
namespace {

using llm::Param;

constexpr int64_t kSubmissionPort = 587;
constexpr int64_t kImplicitTlsPort = 465;
// Limits the whole SMTP exchange, not each step of it.
constexpr Duration kSendTimeout = 60s;
constexpr Duration kHealthTimeout = 5s;

// A port of 0 counts as not set and becomes 587. Implicit TLS needs both use_ssl and an explicit
// 465: use_ssl with 587, or without a port, leaves it off.
SmtpAccount ReadAccount(const Json& config, http::AddressGuard guard) {
  const int64_t port = config["smtp_port"].Int();
  return {.host = config["smtp_host"].String(),
          .port = port == 0 ? kSubmissionPort : port,
          .implicit_tls = config["use_ssl"].Bool() && port == kImplicitTlsPort,
          .username = config["username"].String(),
          .password = config["password"].String(),
          .guard = std::move(guard)};
}

// One text is one address, commas or not.
std::vector<std::string> Addresses(const Json& value) {
  // In a list only the texts count: ["cy@x", 5] gives just "cy@x", and [1] gives no address at
  // all.
  return value.IsString() ? std::vector{value.String()} : value.Strings();
}

// Compares exactly, in lower case; everything but "warn" and "error" gets the blue of "info".
std::string_view SeverityColor(std::string_view severity) {
  if (severity == "warn") return "#ffc107";
  if (severity == "error") return "#dc3545";
  return "#007bff";
}

std::string NotificationHtml(const Json& params) {
  const std::string severity = FirstNonEmpty({params["severity"].String(), "info"});
  // The title is optional, so the subject stands in as the heading.
  const std::string heading = FirstNonEmpty({params["title"].String(), params["subject"].String()});
  // The message is escaped first and gets its line breaks second; the other way round the "<br>"
  // would be escaped as well. "a<b\nc" becomes "a&lt;b<br>c".
  return Render(
      resources::kNotification,
      {{"color", SeverityColor(severity)},
       {"label", EscapeHtmlText(ToUpper(severity))},
       {"heading", EscapeHtmlText(heading)},
       {"message", ReplaceAll(EscapeHtmlText(params["message"].String()), "\n", "<br>")}});
}

}  // namespace

EmailConnector::EmailConnector(std::string connector_id, const Json& config, Clock& clock,
                               http::AddressGuard guard)
    : connector_id_(std::move(connector_id)),
      account_(ReadAccount(config, std::move(guard))),
      from_name_(config["from_name"].String()),
      from_address_(config["from_address"].String()),
      clock_(clock) {}

const std::vector<ToolDefinition>& EmailConnector::Tools() const {
  static const std::vector<ToolDefinition> tools = {
      {"send_email", "通过 SMTP 发送邮件（支持纯文本和 HTML 正文）", "email",
       model::ToolDirection::kWrite,
       llm::Schema({Param::Array("to", "收件人邮箱列表").Required(),
                    Param::Array("cc", "抄送列表（可选）"),
                    Param::String("subject", "邮件主题").Required(),
                    Param::String("body", "邮件正文").Required(),
                    Param::Boolean("is_html", "正文是否为 HTML")})},
      {"send_notification_email", "发送简洁通知邮件（自动生成 HTML 模板，适用于任务完成/告警通知）",
       "email", model::ToolDirection::kWrite,
       llm::Schema({Param::Array("to").Required(), Param::String("subject").Required(),
                    Param::String("title", "通知标题"),
                    Param::String("message", "通知内容").Required(),
                    Param::String("severity", "info / warn / error")})},
  };
  return tools;
}

Result<ExecuteResult> EmailConnector::Execute(const Context& ctx, const ExecuteRequest& request) {
  if (request.tool == "send_email") return SendEmail(ctx, request.params);
  if (request.tool == "send_notification_email") return SendNotification(ctx, request.params);
  return UnknownTool(request.tool);
}

Result<ExecuteResult> EmailConnector::SendEmail(const Context& ctx, const Json& params) const {
  Mail mail = Addressed(params);
  mail.cc = Addresses(params["cc"]);
  mail.body = params["body"].String();
  mail.is_html = params["is_html"].Bool();
  // `to` is also empty when the list held no texts. A missing cc is fine.
  if (mail.to.empty() || mail.subject.empty() || mail.body.empty()) {
    return Failed("to, subject, body are required");
  }
  return Deliver(ctx, mail);
}

Result<ExecuteResult> EmailConnector::SendNotification(const Context& ctx,
                                                       const Json& params) const {
  Mail mail = Addressed(params);
  // Collects the gaps so that the caller learns of both at once. The views point at string
  // literals, which outlive the vector.
  std::vector<std::string_view> missing;
  if (mail.to.empty()) missing.push_back("收件人清单为空");
  if (mail.subject.empty()) missing.push_back("邮件标题为空");
  if (!missing.empty()) {
    return Failed(fmt::format(
        "通知邮件未发送：{}（to/subject 缺一不可）；本次未发起 SMTP 连接，一封邮件都没有发出",
        Join(missing, "、")));
  }
  mail.body = NotificationHtml(params);
  mail.is_html = true;
  return Deliver(ctx, mail);
}

// The sender comes from the configuration alone; tool parameters cannot change it. Cc, body and
// is_html are left for the caller to fill in.
Mail EmailConnector::Addressed(const Json& params) const {
  return {.from_name = from_name_,
          .from_address = from_address_,
          .to = Addresses(params["to"]),
          .subject = params["subject"].String()};
}

Result<ExecuteResult> EmailConnector::Deliver(const Context& ctx, const Mail& mail) const {
  // The deadline runs on `clock_`, so a test can let it pass by moving its clock. The same clock
  // gives the mail its time.
  TRY(SendSmtp(ctx.WithTimeout(kSendTimeout, clock_), account_, mail, clock_.Now()));
  // Reports the `to` list only; cc addresses are not among the recipients shown.
  return Done({{"recipients", mail.to}, {"subject", mail.subject}});
}

Result<void> EmailConnector::Health(const Context& ctx) {
  // Goes through the same address guard as a send, but does not log in, so wrong credentials go
  // unnoticed here.
  TRY(http::LineConnection::Connect(ctx.WithTimeout(kHealthTimeout), account_.host, account_.port,
                                    account_.guard),
      "smtp unreachable");
  return {};
}

}  // namespace loom::corvane::connector
