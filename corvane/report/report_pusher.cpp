/*
 * Sends a finished report out over its project's channels and records the outcome on the report's
 * row. PushReport walks the channels in turn: PushToChannel checks that a channel is known and has
 * an active connector, and PushViaConnector builds the parameters and runs the connector's tool. A
 * channel ends in a push status or an error, and an error counts as failed. The worst status is
 * stored, while the first error becomes both the stored message and the returned failure. One
 * channel's failure does not keep the later ones from being tried.
 */
#include "corvane/report/report_pusher.h"

#include <algorithm>
#include <array>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/notify/chat_target.h"

namespace loom::corvane::report {
namespace {

using model::ReportRecord;
using Mode = model::ReportPushStatus;

// Each is both a channel name in the project's settings and the provider name asked of the
// connector registry, so the two must be spelled alike.
constexpr std::string_view kEmail = "email";
constexpr std::string_view kTelegram = "telegram";
constexpr std::string_view kFeishu = "feishu";

std::string_view WorstOf(const std::vector<std::string_view>& modes) {
  // The array's order is the ranking, since the search returns its first entry that occurs in
  // `modes`: sent, logged only and failed together give failed. A status left out of the array
  // counts as sent, and so does an empty `modes`.
  constexpr std::array<std::string_view, 4> kWorstFirst{Mode::kFailed, Mode::kPendingReview,
                                                        Mode::kNoConnector, Mode::kLoggedOnly};
  const auto* worst = std::ranges::find_first_of(kWorstFirst, modes);
  return worst == kWorstFirst.end() ? Mode::kSent : *worst;
}

std::string FailureReason(const connector::ExecuteResult& result) {
  if (!result.error.empty()) return result.error;
  return result.failed() ? "连接器未给出原因" : "连接器返回未知状态 " + Quote(result.status);
}

}  // namespace

Result<void> ReportPusher::PushReport(const Context& ctx, ReportRecord& record) const {
  std::vector<std::string_view> modes;
  Result<void> first_failure;
  for (const std::string& channel : ChannelsOf(ctx, record.project_id)) {
    const Result<std::string_view> mode = PushToChannel(ctx, record, channel);
    modes.push_back(mode.value_or(Mode::kFailed));
    const log::Fields fields{
        {"report_id", record.id}, {"channel", channel}, {"mode", modes.back()}};
    if (!log::WarnIfFailed(mode, "report push not effective", fields)) {
      // True only while no channel has failed, so a later error does not replace the first.
      if (first_failure) first_failure = mode.error();
    } else if (*mode != Mode::kSent) {
      log::Info("report push outcome (nothing was actually sent out)", fields);
    }
  }

  const std::string_view status = WorstOf(modes);
  const Time now = db_.Now();
  // Both columns are written on every push, so a push without errors clears the message of an
  // earlier one.
  db::Assignments outcome{{"push_status", status},
                          {"error_msg", first_failure ? "" : first_failure.error().text()}};
  if (status == Mode::kSent) outcome.push_back({"sent_at", now});
  TRY(db_.From<ReportRecord>(ctx.Detached()).WhereID(record.id).Update(outcome),
      "update push status");

  // Reached only once the row is written; if that update fails, the caller's record keeps its old
  // status.
  record.push_status = status;
  if (status == Mode::kSent) record.sent_at = now;
  // Comes last so that the status is stored even when a channel failed.
  TRY(first_failure, "push report partially failed");
  return {};
}

std::vector<std::string> ReportPusher::ChannelsOf(const Context& ctx,
                                                  std::string_view project_id) const {
  std::vector<std::string> channels;
  // A failed read, a project without a row and an empty list all lead to the single channel "log".
  // PushToChannel does not know that name, so such a report ends as logged only.
  if (const auto config = settings_.Find(ctx, project_id).value_or(std::nullopt)) {
    channels = json::DecodeOr<std::vector<std::string>>(config->push_channels);
  }
  if (channels.empty()) channels.emplace_back("log");
  return channels;
}

Result<std::string_view> ReportPusher::PushToChannel(const Context& ctx, const ReportRecord& record,
                                                     const std::string& channel) const {
  if (!IsOneOf(channel, {kEmail, kTelegram, kFeishu})) {
    log::Info("report push to unknown channel (logged only)",
              {{"report_id", record.id}, {"channel", channel}});
    return Mode::kLoggedOnly;
  }
  if (const auto live = connectors_.GetActiveByProvider(channel)) {
    return PushViaConnector(ctx, record, channel, *live->row);
  }
  log::Info("no active connector for provider, outbound skipped",
            {{"report_id", record.id}, {"connector", channel}});
  return Mode::kNoConnector;
}

Result<std::string_view> ReportPusher::PushViaConnector(const Context& ctx,
                                                        const ReportRecord& record,
                                                        const std::string& provider,
                                                        const model::Connector& connector) const {
  const bool by_mail = provider == kEmail;
  const std::string push =
      fmt::format("push report via connector {} ({})", provider, connector.connector_id);
  const Json params =
      TRY(by_mail ? EmailParams(ctx, record) : ChatParams(ctx, record, provider, connector),
          "{} not effective", push);
  const connector::ExecuteRequest request{.connector_id = connector.connector_id,
                                          .tool = by_mail ? "send_email" : "send_message",
                                          .params = params};
  const connector::ExecuteResult result = TRY(connectors_.Execute(ctx, request), "{}", push);

  if (result.done()) return Mode::kSent;
  // Whatever is neither done nor waiting for review becomes an error, even a status unknown here,
  // so nothing counts as sent by default.
  if (!result.pending_review()) {
    return Errorf("{} not effective (status={}): {}", push, result.status, FailureReason(result));
  }
  log::Info("report push queued for human review, nothing sent out yet",
            {{"report_id", record.id},
             {"connector", connector.connector_id},
             {"audit_id", result.audit_id}});
  return Mode::kPendingReview;
}

Result<Json> ReportPusher::EmailParams(const Context& ctx, const ReportRecord& record) const {
  // Unlike in ChannelsOf, a failed read is an error here, because there is no fallback for a
  // missing recipient.
  const auto config = TRY(settings_.Find(ctx, record.project_id), "读取报告配置收件人失败");
  if (!config) {
    return Errorf(
        "报告配置没有可用收件人：项目 {} 没有 report_configs 行，email 渠道拿不到 to，本次未外发",
        record.project_id);
  }
  // Blank entries are dropped, so a stored list such as ["", " "] comes back empty and stops
  // below, before the connector is run.
  const std::vector<std::string> recipients = ParseRecipients(config->recipients);
  if (recipients.empty()) {
    return Errorf(
        "报告配置没有可用收件人：report_configs.project_id={} 的 recipients 为空或不含可用地址（现读值 {}），请先在报告设置里填写收件人邮箱后重试，本次未外发",
        record.project_id, Quote(config->recipients));
  }
  return Json{{"to", recipients}, {"subject", record.title}, {"body", record.content}};
}

// A report goes to the chat that the connector's notifications go to.
Result<Json> ReportPusher::ChatParams(const Context& ctx, const ReportRecord& record,
                                      std::string_view provider,
                                      const model::Connector& connector) const {
  const Json settings = TRY(connectors_.DecryptedSettings<notify::MessageSettings>(ctx, connector));
  // The chat parameters have no field for a subject, so the title becomes the first line of the
  // text.
  const std::string text = record.title + "\n" + record.content;
  if (provider == kFeishu) return notify::FeishuTextParams(settings, text);
  const std::string chat = TRY(notify::TelegramChat(settings));
  return Json{{"chat_id", chat}, {"text", text}};
}

}  // namespace loom::corvane::report
