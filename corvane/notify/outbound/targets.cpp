/*
 * Turns a job into connector calls, one per channel, and leaves sending them to the caller.
 * PrepareTargets walks the channel table, filters it by the names the job asks for, and hands each
 * remaining channel to TargetOf. TargetOf runs a chain of checks (active connector, metadata row,
 * write permission, decrypted settings) and ends with the channel's own parameter builder. A
 * failed check is logged and drops just that channel, so the others still get their targets. No
 * state is kept between calls.
 */
#include "corvane/notify/outbound/targets.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/notify/chat_target.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::notify {
namespace {

using model::ConnectorType;
using model::PermissionMode;

// Takes either one comma-separated string or a JSON list. In the list form, items without text are
// dropped, so ["a", "", "b"] gives two entries.
std::vector<std::string> SettingList(const Json& value) {
  if (value.IsString()) return SplitTrimmed(value.String(), ",");
  std::vector<std::string> items;
  for (const Json& item : value.items()) {
    if (std::string text = SettingText(item); !text.empty()) items.push_back(std::move(text));
  }
  return items;
}

Result<Json> EmailParams(const Json& config, const Job& job) {
  const auto recipients = SettingList(config["notify_to"]);
  if (recipients.empty()) return Error("email 连接器未配置 notify_to 收件人");
  return Json{{"to", recipients},
              {"subject", job.title},
              {"title", job.title},
              {"message", job.content},
              {"severity", ClassifySeverity(job.title)}};
}

// Title and content travel as one text here, the title on the first line, while the other channels
// pass them as separate parameters.
Result<Json> FeishuParams(const Json& config, const Job& job) {
  return FeishuTextParams(config, job.title + "\n" + job.content);
}

Result<Json> TelegramParams(const Json& config, const Job& job) {
  // A missing chat ends the function with that error, which TargetOf logs as the reason for the
  // skip.
  const std::string chat = TRY(TelegramChat(config));
  return Json{{"chat_id", chat},
              {"title", job.title},
              {"body", job.content},
              {"severity", ClassifySeverity(job.title)}};
}

struct Channel {
  std::string_view provider;
  std::string_view tool;
  // Builds the tool's parameters from the connector's settings. An error means that the channel
  // has nobody to send to, and TargetOf then skips it.
  Result<Json> (*params)(const Json& config, const Job& job);
};

// The order of the rows is the order of the targets. A provider must be lower case to be
// selectable, because requested names are lowered before they are compared.
constexpr std::array kChannels = {
    Channel{ConnectorType::kEmail, "send_notification_email", EmailParams},
    Channel{ConnectorType::kFeishu, "send_message", FeishuParams},
    Channel{ConnectorType::kTelegram, "send_notification", TelegramParams},
};

std::vector<std::string> RequestedChannels(const Job& job) {
  std::vector<std::string> names;
  for (const std::string& given : job.channels) {
    // Blank entries do not count as a request: a job whose channels are just " " ends with an
    // empty list, which PrepareTargets reads as no restriction.
    if (IsBlank(given)) continue;
    const std::string& name =
        names.emplace_back(ToLower(CutChars(TrimmedView(given), kMaxChannelNameChars)));
    // An unknown name is logged but stays in the list. A job that names just "sms" thus has a
    // request that matches nothing and gets no targets; dropping the name would leave the list
    // empty and select every channel.
    if (std::ranges::find(kChannels, name, &Channel::provider) == kChannels.end()) {
      log::Info("notify: unsupported notify channel, skipped",
                {{"channel", name}, {"source", job.source}});
    }
  }
  return names;
}

// What the connector's audit row gives as the call's task.
std::string AuditTaskID(const Job& job) {
  // Notification 7 gives "notification:7". Without a notification, source "build" and reference
  // "12" give "build:12", or plain "build" when the reference is empty.
  if (job.notification_id != 0) return fmt::format("notification:{}", job.notification_id);
  return job.ref_id.empty() ? job.source : job.source + ":" + job.ref_id;
}

std::optional<Target> TargetOf(const Context& ctx, connector::Registry& registry,
                               const Channel& channel, const Job& job) {
  const log::Field provider{"provider", channel.provider};
  const auto live = registry.GetActiveByProvider(channel.provider);
  if (!live) {
    log::Info("notify: no active connector for provider, outbound skipped",
              {provider, {"source", job.source}});
    return std::nullopt;
  }
  const log::Field connector_id{"connector_id", live->row->connector_id};
  const auto row = registry.GetMeta(ctx, live->row->connector_id);
  if (!row) {
    log::Warn("notify: connector metadata missing, outbound skipped", {provider, connector_id});
    return std::nullopt;
  }
  // Comes before the settings are decrypted, so a connector that may not write never has its
  // secrets opened here.
  if (!IsOneOf(row->permission, {PermissionMode::kWriteAuto, PermissionMode::kWriteReview})) {
    log::Warn("notify: connector permission is not write*, outbound skipped",
              {provider, connector_id, {"permission", row->permission}});
    return std::nullopt;
  }
  const auto config = registry.DecryptedSettings<MessageSettings>(ctx, *row);
  if (!config) {
    log::Warn("notify: decrypt connector config failed (master key?), outbound skipped",
              {{"error", config.error()}, connector_id});
    return std::nullopt;
  }
  const auto params = channel.params(*config, job);
  if (!params) {
    log::Info("notify: no outbound target, skipped",
              {provider, connector_id, {"reason", params.error()}});
    return std::nullopt;
  }
  // Just two permissions get this far, so unreviewed is false exactly for kWriteReview.
  return Target{.provider = std::string(channel.provider),
                .call = {.connector_id = row->connector_id,
                         .tool = std::string(channel.tool),
                         .task_id = AuditTaskID(job),
                         .params = *params,
                         .weighed = job.weighed},
                .unreviewed = row->permission == PermissionMode::kWriteAuto};
}

}  // namespace

std::vector<Target> PrepareTargets(const Context& ctx, connector::Registry& registry,
                                   const Job& job) {
  const auto requested = RequestedChannels(job);
  std::vector<Target> targets;
  for (const Channel& channel : kChannels) {
    // An empty request selects all channels. As the loop runs over the table and not over the
    // request, a channel named twice still gives one target.
    if (!requested.empty() && !IsOneOf(channel.provider, requested)) continue;
    if (auto target = TargetOf(ctx, registry, channel, job)) targets.push_back(std::move(*target));
  }
  return targets;
}

}  // namespace loom::corvane::notify
