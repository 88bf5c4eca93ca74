// Who answers for an agent. An owner is "system", a person ("u42") or another agent ("agent-…").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/model/agent.h"

namespace loom::corvane::agent {

inline constexpr std::string_view kAgentIDPrefix = "agent-";

// Whether `reference` has one of the three forms.
bool OwnerRefShaped(std::string_view reference);

// Succeeds when `reference` may own `owned`: an agent must exist, in the same project and company.
Result<void> ValidateOwnerReference(const Context& ctx, const db::Database& db,
                                    std::string_view reference, const model::Agent& owned);

// Whether the operator owns the agent or one of up to three above it. The way up leads through the
// owner where that is an agent, and through the parent otherwise.
Result<bool> GovernsAgent(const Context& ctx, const db::Database& db, model::Agent agent,
                          std::string_view operator_id);

// The malformed or dangling reference in which the agent's chain of owners ends, if it does.
Result<std::optional<std::string>> GhostOwnerOf(const Context& ctx, const db::Database& db,
                                                model::Agent agent);

}  // namespace loom::corvane::agent
