#pragma once

#include <optional>

#include "base/db/database.h"
#include "corvane/autoops/governance/human/human_config.h"
#include "corvane/autoops/governance/human/node_request.h"

namespace loom::corvane::autoops {

// The node that `request` asks for under the project's rules, not yet stored, the request's texts
// moved into it. Nothing when the action may run without a person.
std::optional<model::HumanTaskNode> DraftNode(const Context& ctx, const db::Database& db,
                                              const HumanConfig& config, CreateNodeRequest request);

}  // namespace loom::corvane::autoops
