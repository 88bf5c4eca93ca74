/*
 * Builds the text that asks people to attend to a node and sends notices to the node's channels.
 * The type label comes from the `raci` text, the other parts from the node's own fields. The
 * shorter SendNodeNotice decodes the stored channels and hands over to the longer one, which adds
 * the title and calls the sender.
 */
#include "corvane/autoops/governance/human/node_notice.h"

#include <array>
#include <utility>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/json/json.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/autoops/governance/human/raci.h"

namespace loom::corvane::autoops {
namespace {

// A description has no bound of its own, and each notice of the node repeats it: a notice carries
// its start, as a visitor's question through a share link is cut.
constexpr size_t kMaxDescriptionChars = 2000;

// Matched by exact text. A node type without a row here is still shown, but as its raw text.
constexpr auto kTypeLabels = std::to_array<std::pair<std::string_view, std::string_view>>({
    {NodeType::kDecision, "决策"},
    {NodeType::kAuthorization, "授权"},
    {NodeType::kOffline, "线下动作"},
    {NodeType::kCompliance, "合规"},
    {NodeType::kRedChannel, "红通道"},
    {NodeType::kBudget, "预算"},
    {NodeType::kFailback, "失败兜底"},
});

std::string TypeLabel(const model::HumanTaskNode& node) {
  const std::string type = Raci::ParseNodeType(node.raci);
  for (const auto& [known, label] : kTypeLabels) {
    if (type == known) return std::string(label);
  }
  // An unlisted type stands for itself; a node without a type shows its channel instead.
  return FirstNonEmpty({type, node.channel});
}

std::string FormatSLA(std::chrono::seconds sla) {
  if (sla < 1min) return fmt::format("{}s", sla / 1s);
  if (sla < 1h) return fmt::format("{}m", sla / 1min);
  // The remainder is taken before the division, and odd seconds are dropped: 5430 seconds give
  // "1h30m", and 90 seconds give "1m" above.
  return fmt::format("{}h{}m", sla / 1h, sla % 1h / 1min);
}

}  // namespace

std::string BuildNotifyContent(const model::HumanTaskNode& node) {
  std::vector<std::string> parts = {fmt::format("节点ID: {}", node.id), "类型: " + TypeLabel(node),
                                    "级别: " + node.autonomy_level, "通道: " + node.channel};
  // Cut before joining, so a long description cannot push out the SLA or the closing request that
  // follow it.
  if (!node.desc.empty()) parts.push_back("说明: " + CutChars(node.desc, kMaxDescriptionChars));
  if (node.sla > 0) parts.push_back("SLA: " + FormatSLA(std::chrono::seconds(node.sla)));
  parts.emplace_back("请在管理面板中处理此事项。");
  return Join(parts, " | ");
}

std::vector<std::string> NotifyChannelsOf(const model::HumanTaskNode& node) {
  return json::DecodeOr<std::vector<std::string>>(node.notify_channels);
}

Result<void> SendNodeNotice(const Context& ctx, notify::NotificationSender& notifier,
                            const model::HumanTaskNode& node, std::string_view tag,
                            std::string_view content) {
  return SendNodeNotice(ctx, notifier, node, tag, content, NotifyChannelsOf(node));
}

Result<void> SendNodeNotice(const Context& ctx, notify::NotificationSender& notifier,
                            const model::HumanTaskNode& node, std::string_view tag,
                            std::string_view content, std::vector<std::string> channels) {
  return notifier.SendNotification(ctx, node.project_id, fmt::format("[{}] {}", tag, node.title),
                                   content, std::move(channels));
}

}  // namespace loom::corvane::autoops
