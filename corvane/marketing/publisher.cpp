/*
 * Publishes contents through connectors and keeps the status of the content row in step with the
 * send. PublishContent claims the row by setting it to "publishing", Send picks the channel, and
 * SendThrough runs the connector's tool; a JSON note travels back and is stored in `metrics`
 * together with the published status. When a send fails, MarkFailed has already written the row,
 * and its error returns through the same chain so that the published update is not reached.
 * Scheduling and recovery touch rows without sending.
 */
#include "corvane/marketing/publisher.h"

#include <algorithm>
#include <array>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/marketing/marketing_engine.h"
#include "corvane/model/sales.h"

namespace loom::corvane::marketing {
namespace {

using model::MarketingContent;
using Status = model::ContentStatus;

// Shared by the channel table in Send and the choice in BuildPublishParams, so the two cannot
// drift apart in spelling.
constexpr std::string_view kEmail = "email";
constexpr std::string_view kTwitter = "twitter";
// The refusal in TweetParams spells out the same 280 and has to change with it.
constexpr size_t kMaxTweetCharacters = 280;
// Must stay above the longest time a send may take, or RecoverStuckPublishing fails a content that
// is still on its way. Its note also names the 30 minutes.
constexpr Duration kPublishingStuckThreshold = 30min;

Json ErrorNote(std::string_view message) { return {{"error", message}}; }

// The title stands in when the body is blank. A text that is too long is refused, not cut: 280
// characters pass, 281 do not.
Result<Json> TweetParams(const MarketingContent& content) {
  const std::string text = FirstNonEmpty({Trim(content.body), Trim(content.title)});
  if (text.empty()) return Error("twitter 渠道发布需要推文正文，内容为空无法发布");
  if (const size_t length = CountChars(text); length > kMaxTweetCharacters) {
    return Errorf("推文正文超过 280 字符（当前 {}），请改用短文案（tweet 类型）后重新发布", length);
  }
  return Json{{"text", text}};
}

}  // namespace

struct Publisher::Channel {
  std::string_view name;  // Also that of the connector's provider.
  std::string_view tool;
  bool has_provider;  // Whether such a connector could be registered at all.
};

Result<void> Publisher::PublishContent(const Context& ctx, const MarketingContent& content) const {
  // From the claim on, the content's row must follow what happens even when the caller has left.
  const auto row = Row(ctx.Detached(), content.id);
  // Condition and change are one statement, which makes this the lock: of two callers that both
  // saw a draft, one changes the row and the other gets 0.
  const int64_t claimed =
      TRY(row.Where("status IN (?, ?, ?)", Status::kDraft, Status::kScheduled, Status::kFailed)
              .Update({{"status", Status::kPublishing}}),
          "claim content for publish");
  // Zero covers a content that does not exist as well as one already publishing or published;
  // WrongState finds out which.
  if (claimed == 0) return WrongState(ctx, content.id, "publish");

  db::Assignments published{{"status", Status::kPublished}, {"published_at", db_.Now()}};
  // The send still runs under the caller's context, unlike the row updates. On an error TRY leaves
  // here with the row already marked failed. A null note leaves the earlier `metrics` as they
  // were.
  if (const Json note = TRY(Send(ctx, content)); !note.IsNull()) {
    published.push_back({"metrics", note.Encode()});
  }
  TRY(row.Update(published), "publish content");
  log::Info("content published", {{"content_id", content.id}, {"channel", content.channel}});
  return {};
}

// Gives the note for a content that counts as published; null for a channel that sends nothing.
Result<Json> Publisher::Send(const Context& ctx, const MarketingContent& content) const {
  static constexpr std::array<Channel, 4> kChannels{{{kEmail, "send_email", true},
                                                     {kTwitter, "post_tweet", true},
                                                     {"facebook", "post_page", false},
                                                     {"linkedin", "post_share", false}}};
  // The name has to match exactly. A channel outside the table yields a null note, so its content
  // becomes published with nothing sent.
  const auto* channel = std::ranges::find(kChannels, content.channel, &Channel::name);
  if (channel == kChannels.end()) return Json();
  if (const auto live = connectors_.GetActiveByProvider(channel->name)) {
    return SendThrough(ctx, content, *channel, live->row->connector_id);
  }

  // Without an active connector the outcome depends on the channel: "email" ends failed and can be
  // retried once a connector exists, while "facebook" counts as published and carries this message
  // as an error note.
  std::string message = "no connector instance registered for channel " + content.channel;
  if (!channel->has_provider) message += ", content marked published without real send";
  log::Warn(message, {{"channel", content.channel}});
  if (!channel->has_provider) return ErrorNote(message);
  return MarkFailed(
      content.id, message,
      fmt::format("{} 渠道没有可用的连接器，内容已置为 failed，可重试发布", content.channel));
}

Result<Json> Publisher::SendThrough(const Context& ctx, const MarketingContent& content,
                                    const Channel& channel, const std::string& connector_id) const {
  // Parameters are built before anything leaves the process, so missing recipients or an overlong
  // tweet fail the content without a connector call.
  const Result<Json> params = BuildPublishParams(ctx, content);
  if (!log::WarnIfFailed(params, "publish params build failed, marking content as failed",
                         {{"channel", channel.name}})) {
    return MarkFailed(content.id, params.error().text(),
                      "发布参数构造失败：" + params.error().text());
  }
  const connector::ExecuteRequest request{.connector_id = connector_id,
                                          .tool = std::string(channel.tool),
                                          .task_id = TaskIDForContent(content.id),
                                          .params = *params};
  const Result<connector::ExecuteResult> result = connectors_.Execute(ctx, request);
  // Two kinds of failure meet here: the call itself gave an error, or it ran and reported a failed
  // status, perhaps without a text. The detail goes to the log and the row, while the caller gets
  // the general refusal.
  if (!result || result->failed()) {
    const std::string detail =
        result ? FirstNonEmpty({result->error, "connector returned failed status"})
               : result.error().text();
    log::Warn("connector publish failed, marking content as failed",
              {{"channel", channel.name}, {"detail", detail}});
    return MarkFailed(content.id, detail, "外部连接器发布失败，内容已置为 failed，可重试发布");
  }
  // Returning a note instead of an error makes PublishContent mark the content published before
  // the reviewer has decided. The decision is not written back here; it can be read from the audit
  // rows under the same task id.
  if (result->pending_review()) {
    return Json{{"status", result->status},
                {"note", "content marked published, waiting connector audit approval"}};
  }
  return Json{{"status", "executed"},         {"channel", channel.name},
              {"connector_id", connector_id}, {"tool", channel.tool},
              {"task_id", request.task_id},   {"dry_run", result->output["dry_run"].Bool()}};
}

Result<Json> Publisher::BuildPublishParams(const Context& ctx,
                                           const MarketingContent& content) const {
  if (content.channel == kEmail) return EmailParams(ctx, content);
  if (content.channel == kTwitter) return TweetParams(content);
  // Reached for channels of the table that have no format of their own.
  return Json{{"title", content.title}, {"content", content.body}};
}

Result<Json> Publisher::EmailParams(const Context& ctx, const MarketingContent& content) const {
  // DISTINCT gives a person who appears in two leads of the campaign one entry. The addresses go
  // out as one list in a single connector call.
  const auto addresses = TRY(db_.From<model::LeadInfo>(ctx)
                                 .Where("campaign_id = ? AND project_id = ? AND email <> ''",
                                        content.campaign_id, content.project_id)
                                 .Pluck<std::string>("DISTINCT email"),
                             "查询活动线索邮箱失败");
  if (addresses.empty()) {
    return Errorf(
        "email 渠道发布需要收件人：活动 {} 下没有带邮箱的线索，请先维护线索（Lead）邮箱后重试，或使用邮件营销管理器按收件人单发（含地区合规检查）",
        content.campaign_id);
  }
  return Json{{"to", addresses}, {"subject", content.title}, {"body", content.body}};
}

Result<void> Publisher::SchedulePublish(const Context& ctx, uint64_t content_id, Time at) const {
  // A scheduled content may be given a new time. A failed one is not accepted here, although
  // PublishContent does take it.
  const int64_t changed = TRY(Row(ctx, content_id)
                                  .Where("status IN (?, ?)", Status::kDraft, Status::kScheduled)
                                  .Update({{"status", Status::kScheduled}, {"scheduled_at", at}}),
                              "schedule publish");
  if (changed == 0) return WrongState(ctx, content_id, "schedule");
  log::Info("content scheduled for publish", {{"content_id", content_id}, {"scheduled_at", at}});
  return {};
}

Result<int64_t> Publisher::RecoverStuckPublishing(const Context& ctx) const {
  const Json note = ErrorNote(
      "内容滞留 publishing 超过 30 分钟（疑似发布中进程中断），已自动按失败处理，可重试发布");
  // Covers the contents of all projects. At 12:00 a row last updated at 11:29 is failed and one
  // from exactly 11:30 is left. The status is part of the condition, so a publication that has
  // finished by then is not overwritten.
  const int64_t count = TRY(db_.From<MarketingContent>(ctx)
                                .Where("status = ? AND updated_at < ?", Status::kPublishing,
                                       db_.Now() - kPublishingStuckThreshold)
                                .Update({{"status", Status::kFailed}, {"metrics", note.Encode()}}),
                            "recover stuck publishing");
  if (count > 0) {
    log::Warn("recovered stuck publishing contents as failed (crash window), retryable",
              {{"count", count}});
  }
  return count;
}

// Gives the error that the caller is to see.
Error Publisher::MarkFailed(uint64_t content_id, std::string_view detail,
                            std::string refusal) const {
  // Runs on a background context because the caller's may be cancelled by now, and the row would
  // then stay "publishing" until the recovery picks it up.
  const auto marked =
      Row(Context::Background(), content_id)
          .Update({{"status", Status::kFailed}, {"metrics", ErrorNote(detail).Encode()}});
  // The refusals tell the caller that the content may be retried, which holds once the row is
  // really "failed". If the update failed, the database error is given instead.
  return marked ? AppError(kErrValidation, std::move(refusal))
                : marked.error().Wrap("mark content failed");
}

// Called after a conditional update changed nothing. It reads the row anew, so the status it names
// may be newer than the one that blocked the update.
Error Publisher::WrongState(const Context& ctx, uint64_t content_id,
                            std::string_view action) const {
  const auto current =
      Row(ctx, content_id).FirstOr(AppErrorf(kErrNotFound, "内容不存在: {}", content_id));
  if (!current) return current.error();
  return AppErrorf(kErrValidation, "content status is {}, cannot {}", current->status, action);
}

db::Query<MarketingContent> Publisher::Row(const Context& ctx, uint64_t content_id) const {
  return db_.From<MarketingContent>(ctx).WhereID(content_id);
}

}  // namespace loom::corvane::marketing
