/*
 * Judges references to an agent's owner and climbs the chain of agents above it. A reference's
 * form is judged first and needs no database; a reference to an agent is then looked up by its id.
 * Both walks load one agent per step and end at an answer, at a missing agent or at the length
 * bound. Nothing is written here, and a failed query ends the call with its error.
 */
#include "corvane/agent/org/ownership.h"

#include <algorithm>

#include "base/core/text.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::agent {
namespace {

using model::Agent;

// The agent itself included. This bound also ends a walk round a loop.
constexpr int kMaxChainLength = 4;

bool NamesAgent(std::string_view reference) { return reference.starts_with(kAgentIDPrefix); }

Result<std::optional<Agent>> FindAgent(const Context& ctx, const db::Database& db,
                                       std::string_view agent_id) {
  return db.From<Agent>(ctx).Where("agent_id = ?", agent_id).FirstOrNone();
}

}  // namespace

bool OwnerRefShaped(std::string_view reference) {
  // Form alone: "u42" passes, "u4x" does not, and a bare "agent-" passes too. The size test is
  // needed because all_of holds for the empty rest of "u".
  if (reference == "system" || NamesAgent(reference)) return true;
  return reference.size() > 1 && reference.starts_with('u') &&
         std::ranges::all_of(reference.substr(1), IsAsciiDigit);
}

Result<void> ValidateOwnerReference(const Context& ctx, const db::Database& db,
                                    std::string_view reference, const Agent& owned) {
  if (!OwnerRefShaped(reference)) {
    return AppErrorf(kErrValidation,
                     "invalid new owner reference: {} "
                     "(must be existing agent in same project, u<uid>, or system)",
                     reference);
  }
  // "system" and persons are accepted here without a lookup, so "u42" passes whether or not such a
  // person exists.
  if (!NamesAgent(reference)) return {};

  const auto owner = TRY(FindAgent(ctx, db, reference));
  if (!owner) return AppErrorf(kErrValidation, "new owner agent {} not found", reference);
  if (owner->project_id != owned.project_id) {
    return AppErrorf(kErrValidation, "new owner agent {} belongs to another project", reference);
  }
  // A company left empty on either side counts as unknown and refuses nothing.
  const bool companies_known = !owner->company_id.empty() && !owned.company_id.empty();
  if (companies_known && owner->company_id != owned.company_id) {
    return AppErrorf(kErrValidation, "new owner agent {} belongs to another company", reference);
  }
  return {};
}

Result<bool> GovernsAgent(const Context& ctx, const db::Database& db, Agent agent,
                          std::string_view operator_id) {
  for (int visited = 0; visited < kMaxChainLength; ++visited) {
    if (agent.owner_id == operator_id) return true;
    // `above` may refer into `agent`, so it must not be read once `agent` has been replaced below.
    const std::string& above = NamesAgent(agent.owner_id) ? agent.owner_id : agent.parent_agent_id;
    if (above.empty()) break;
    auto next = TRY(FindAgent(ctx, db, above));
    if (!next) break;
    agent = std::move(*next);
  }
  return false;
}

Result<std::optional<std::string>> GhostOwnerOf(const Context& ctx, const db::Database& db,
                                                Agent agent) {
  for (int visited = 0; visited < kMaxChainLength; ++visited) {
    // Trimmed first, so "u42 " is not reported as malformed.
    const std::string owner = Trim(agent.owner_id);
    if (!OwnerRefShaped(owner)) return owner;
    if (!NamesAgent(owner)) break;
    auto next = TRY(FindAgent(ctx, db, owner));
    if (!next) return owner;
    agent = std::move(*next);
  }
  // Reached at "system" or a person, and also when the bound is hit: a loop or a longer chain
  // reports no ghost.
  return std::nullopt;
}

}  // namespace loom::corvane::agent
