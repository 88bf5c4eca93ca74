#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/model/human_task_node.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::autoops {

// The line that asks people to attend to a node, with the first 2,000 characters of its
// description.
std::string BuildNotifyContent(const model::HumanTaskNode& node);

// The channels that the node's creator named.
std::vector<std::string> NotifyChannelsOf(const model::HumanTaskNode& node);

// Sends `content` to the node's channels, under the title "[<tag>] <the node's title>".
Result<void> SendNodeNotice(const Context& ctx, notify::NotificationSender& notifier,
                            const model::HumanTaskNode& node, std::string_view tag,
                            std::string_view content);
// The same, to `channels`, which the notice takes over: for a caller that has read the node's
// channels already.
Result<void> SendNodeNotice(const Context& ctx, notify::NotificationSender& notifier,
                            const model::HumanTaskNode& node, std::string_view tag,
                            std::string_view content, std::vector<std::string> channels);

}  // namespace loom::corvane::autoops
