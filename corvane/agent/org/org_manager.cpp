/*
 * Creates the agents of a project, finds and lists them, arranges them as a tree, and changes
 * their status, owner and permissions. Lookups start from two shared queries, AgentRow for one
 * agent and AgentsOf for a project, which callers narrow or run as they need. Changes to an
 * existing agent are checked by their own method and then go through UpdateAgent, which reports an
 * agent that is not there. A new agent is instead written through rows_, together with its project
 * and the size of its texts.
 */
#include "corvane/agent/org/org_manager.h"

#include <algorithm>
#include <set>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/agent/org/ownership.h"
#include "corvane/errors/errors.h"
#include "corvane/migrate/duplicates.h"

namespace loom::corvane::agent {
namespace {

using model::Agent, model::AgentStatus, model::AgentType;

// Shared by RequireAgent and UpdateAgent, so a missing agent reads the same whether it was looked
// up or changed.
Error AgentNotFound(std::string_view agent_id) {
  return AppErrorf(kErrNotFound, "agent not found: {}", agent_id);
}

// Stops at the first field that fails. The parent is not examined: GetOrgShape copes with one that
// does not exist.
Result<void> Validate(const CreateAgentInput& input) {
  if (input.project_id.empty()) return AppError(kErrValidation, "project_id is required");
  if (input.name.empty()) return AppError(kErrValidation, "name is required");
  if (input.role.empty()) return AppError(kErrValidation, "role is required");
  if (input.owner_id.empty()) return AppError(kErrValidation, "owner_id is required (负责人制)");
  if (IsOneOf(input.type, {AgentType::kManager, AgentType::kWorker})) return {};
  return AppErrorf(kErrValidation, "invalid agent type: {} (must be manager or worker)",
                   Quote(input.type));
}

// Where an agent stands in the tree.
struct OrgPlace {
  // The row's number, which is what OrgShape lists; the tree itself is linked by the textual
  // agent_id.
  uint64_t id = 0;
  std::string agent_id;
  std::string parent_agent_id;
};
JSON_FIELDS(OrgPlace, id, agent_id, parent_agent_id);

}  // namespace

Result<Agent> OrgManager::CreateAgent(const Context& ctx, const CreateAgentInput& input) const {
  TRY(Validate(input));
  // Capabilities and constraints start as empty JSON objects, not as empty text, which would not
  // parse as JSON.
  Agent agent{.agent_id = crypto::ShortId(kAgentIDPrefix),
              .project_id = input.project_id,
              .company_id = input.company_id,
              .name = input.name,
              .role = input.role,
              .type = input.type,
              .parent_agent_id = input.parent_agent_id,
              .owner_id = input.owner_id,
              .role_description = input.role_description,
              .responsibility_boundary = input.responsibility_boundary,
              .human_red_line = input.human_red_line,
              .capabilities = "{}",
              .constraints = "{}",
              .status = AgentStatus::kActive};
  TRY(rows_.Keep(ctx, agent.project_id, agent.TextBytes(), [&] { return db_.Create(ctx, agent); }),
      "create agent");
  return agent;
}

// Considers only rows that meet kAgentHoldsItsName, so a name can be free although some agent of
// the project still carries it.
Result<bool> OrgManager::NameTaken(const Context& ctx, std::string_view project_id,
                                   std::string_view name) const {
  return db_.From<Agent>(ctx)
      .Where("project_id = ? AND name = ?", project_id, name)
      .Where(migrate::kAgentHoldsItsName)
      .Exists();
}

Result<Agent> OrgManager::GetAgent(const Context& ctx, std::string_view agent_id) const {
  return TRY(AgentRow(ctx, agent_id).First(), "agent not found");
}

Result<std::vector<Agent>> OrgManager::ListAgents(const Context& ctx, std::string_view project_id,
                                                  std::string_view type) const {
  return AgentsOf(ctx, project_id, type).Find();
}

// An empty type selects agents of every type. The id settles equal creation times, so the order is
// the same on each call, and GetOrgShape passes it on to the roots and to each list of children.
db::Query<Agent> OrgManager::AgentsOf(const Context& ctx, std::string_view project_id,
                                      std::string_view type) const {
  return db_.From<Agent>(ctx)
      .Where("project_id = ?", project_id)
      .WhereIfSet("type = ?", type)
      .Order("type, created_at, id");
}

// Takes two passes because a child may be listed before its parent. With rows 1 (m, no parent), 2
// (parent m) and 3 (parent from another project), the roots are 1 and 3, and the children of m are
// 2.
Result<OrgShape> OrgManager::GetOrgShape(const Context& ctx, std::string_view project_id) const {
  // Reads just the columns that the tree needs, not the agents' long descriptions.
  const auto places =
      TRY(AgentsOf(ctx, project_id, "").Select("id, agent_id, parent_agent_id").Scan<OrgPlace>());
  // Views into the strings of places, which must stay alive and unchanged while the set is in use.
  std::set<std::string_view> agent_ids;
  for (const OrgPlace& place : places) agent_ids.insert(place.agent_id);
  OrgShape shape;
  for (const OrgPlace& place : places) {
    // An empty parent, or one outside the project, is not in the set; such an agent becomes a root
    // and is not dropped.
    if (agent_ids.contains(place.parent_agent_id)) {
      shape.children[place.parent_agent_id].push_back(place.id);
    } else {
      shape.roots.push_back(place.id);
    }
  }
  return shape;
}

// Only active workers are candidates in AssignTask, so pausing or deactivating a worker also takes
// it out of task assignment.
Result<void> OrgManager::UpdateAgentStatus(const Context& ctx, std::string_view agent_id,
                                           std::string_view status) const {
  if (!IsOneOf(status, {AgentStatus::kActive, AgentStatus::kInactive, AgentStatus::kPaused})) {
    return AppErrorf(kErrValidation, "invalid agent status: {}", status);
  }
  return UpdateAgent(ctx, agent_id, {{"status", status}});
}

// The operator must govern the agent, unless GhostOwnerOf reports an owner for it; in that case
// the transfer may go on, so that an agent whose owner cannot be resolved does not stay stuck.
Result<void> OrgManager::TransferOwner(const Context& ctx, std::string_view agent_id,
                                       std::string_view new_owner,
                                       std::string_view operator_id) const {
  if (new_owner.empty()) return AppError(kErrValidation, "new_owner_id is required");
  if (operator_id.empty()) return AppError(kErrForbidden, "operator identity required (X-User-ID)");
  const Agent agent = TRY(RequireAgent(ctx, agent_id));
  if (!TRY(GovernsAgent(ctx, db_, agent, operator_id))) {
    const auto ghost = TRY(GhostOwnerOf(ctx, db_, agent));
    if (!ghost) {
      return AppErrorf(
          kErrForbidden,
          "operator {} has no governance over agent {} (must be its owner/上级 manager)",
          operator_id, agent_id);
    }
    // Written before the new owner is checked, so the entry does not prove that the transfer went
    // through.
    log::Error("owner governance check bypassed for unresolvable owner (D-W1A-07 负责人死锁兜底)",
               {{"agent_id", agent_id}, {"operator", operator_id}, {"ghost_owner", *ghost}});
  }
  // Applies to both paths: passing the governance check does not excuse an invalid new owner.
  TRY(ValidateOwnerReference(ctx, db_, new_owner, agent));
  return UpdateAgent(ctx, agent_id, {{"owner_id", new_owner}});
}

Result<std::vector<std::string>> OrgManager::GetAgentPermissions(const Context& ctx,
                                                                 std::string_view agent_id) const {
  const Agent agent = TRY_OR(AgentRow(ctx, agent_id).First(), Fail(kErrNotFound, error));
  // Empty text and a JSON null both mean that no permissions were set, and are answered without
  // decoding.
  if (agent.permissions.empty() || agent.permissions == "null") return {};
  return TRY(json::Decode<std::vector<std::string>>(agent.permissions), "parse agent permissions");
}

// Replaces the whole list; an empty one clears it. Every key is checked before the write, so a
// single unknown key leaves the stored permissions as they were.
Result<void> OrgManager::UpdateAgentPermissions(const Context& ctx, std::string_view agent_id,
                                                const std::vector<std::string>& permissions) const {
  for (const std::string& key : permissions) {
    if (IsOneOf(key, kAgentPermissionKeys)) continue;
    return AppErrorf(kErrValidation, "invalid agent permission: {}", Echoed(key));
  }
  return UpdateAgent(ctx, agent_id, {{"permissions", json::Encode(permissions)}});
}

// Runs nothing by itself: callers add First, FirstOr or Update and so choose how a missing row is
// reported.
db::Query<Agent> OrgManager::AgentRow(const Context& ctx, std::string_view agent_id) const {
  return db_.From<Agent>(ctx).Where("agent_id = ?", agent_id);
}

Result<Agent> OrgManager::RequireAgent(const Context& ctx, std::string_view agent_id) const {
  return AgentRow(ctx, agent_id).FirstOr(AgentNotFound(agent_id));
}

Result<void> OrgManager::UpdateAgent(const Context& ctx, std::string_view agent_id,
                                     const db::Assignments& changes) const {
  // Update yields the number of rows it touched, so a missing agent is noticed without a lookup
  // beforehand.
  if (TRY(AgentRow(ctx, agent_id).Update(changes)) == 0) return AgentNotFound(agent_id);
  return {};
}

}  // namespace loom::corvane::agent
