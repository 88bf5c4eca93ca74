#pragma once

#include <string>
#include <vector>

#include "corvane/autoops/governance/human/human_config.h"
#include "corvane/autoops/governance/human/node_request.h"

namespace loom::corvane::autoops {

// How autonomously the engine may go on with an action.
struct Handling {
  bool NeedsNode() const { return level != model::AutonomyLevel::kL0; }

  std::string level;    // A model::AutonomyLevel.
  std::string channel;  // A model::ApprovalChannel.
};

// Raises the requested level where the action is sensitive or falls under a red-channel rule. A
// rule is a prefix of actions, with or without a closing "*".
Handling DecideHandling(const HumanConfig& config, const CreateNodeRequest& request,
                        const std::vector<std::string>& red_channel_rules);

}  // namespace loom::corvane::autoops
