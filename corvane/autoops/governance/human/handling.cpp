/*
 * Picks level and channel by the first rule that fits: offline nodes, red-channel rules, sensitive
 * prefixes, then the requested level.
 */
#include "corvane/autoops/governance/human/handling.h"

#include <algorithm>

#include "base/core/text.h"

namespace loom::corvane::autoops {
namespace {

using model::ApprovalChannel;
using model::AutonomyLevel;

bool ActionMatches(std::string_view action, const std::vector<std::string>& patterns) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) {
    // "pay_*" and "pay_" both match "pay_invoice"; a lone "*" matches every action.
    return action.starts_with(TrimSuffix(pattern, "*"));
  });
}

}  // namespace

Handling DecideHandling(const HumanConfig& config, const CreateNodeRequest& request,
                        const std::vector<std::string>& red_channel_rules) {
  if (request.node_type == NodeType::kOffline) return {AutonomyLevel::kL3, ApprovalChannel::kGreen};
  if (ActionMatches(request.action, red_channel_rules)) {
    return {AutonomyLevel::kL3, ApprovalChannel::kRed};
  }
  // A request without a level counts as L2.
  const std::string level = FirstNonEmpty({request.autonomy_level, AutonomyLevel::kL2});
  if (!ActionMatches(request.action, config.sensitive_action_prefixes)) {
    return {level, ApprovalChannel::kGreen};
  }
  // L0 would need no node, so a sensitive action is raised to at least L2; a requested L3 stays.
  const bool unattended = IsOneOf(level, {AutonomyLevel::kL0, AutonomyLevel::kL1});
  return {unattended ? AutonomyLevel::kL2 : level, ApprovalChannel::kYellow};
}

}  // namespace loom::corvane::autoops
