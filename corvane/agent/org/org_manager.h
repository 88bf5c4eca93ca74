#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/org/org_types.h"
#include "corvane/config/row_room.h"
#include "corvane/model/agent.h"
#include "corvane/model/connector.h"
#include "corvane/model/skill.h"

namespace loom::corvane::agent {

// A project's agents as an organisation: who reports to whom, who answers for whom, what each may
// use and how well it works. Refusals are AppErrors. What a new agent keeps is weighed against its
// project's room in `rows` (config::RowRoom), and what a new skill keeps, which belongs to no
// project, as no project's: one past the room is refused and writes nothing. Keeps nothing in
// memory; thread-safe.
class OrgManager {
 public:
  OrgManager(db::Database db, const config::RowRoom& rows) : db_(std::move(db)), rows_(rows) {}
  // One that weighs nothing, for the steps that make no skill, and the engine's own staffing.
  explicit OrgManager(db::Database db) : OrgManager(std::move(db), config::RowRoom::Unbounded()) {}

  // Parent and owner are stored unchecked.
  Result<model::Agent> CreateAgent(const Context& ctx, const CreateAgentInput& input) const;
  // Whether a live agent of the project that is not inactive holds the name, which no other may.
  Result<bool> NameTaken(const Context& ctx, std::string_view project_id,
                         std::string_view name) const;
  Result<model::Agent> GetAgent(const Context& ctx, std::string_view agent_id) const;
  // Managers before workers, then oldest first. An empty `type` lists both.
  Result<std::vector<model::Agent>> ListAgents(const Context& ctx, std::string_view project_id,
                                               std::string_view type = {}) const;
  // The rows that ListAgents reads, in its order, for a list that reads them one at a time.
  db::Query<model::Agent> AgentsOf(const Context& ctx, std::string_view project_id,
                                   std::string_view type) const;
  // An agent whose parent is not in the project is a root; one in a loop of parents is left out.
  // An agent can carry long texts, so the tree is read as its shape, and then each agent by its id
  // (AgentsOf) as it is written.
  Result<OrgShape> GetOrgShape(const Context& ctx, std::string_view project_id) const;
  Result<void> UpdateAgentStatus(const Context& ctx, std::string_view agent_id,
                                 std::string_view status) const;
  // The operator must own the agent or one of the three above it, unless the agent's owner no
  // longer exists. The caller vouches that the operator belongs to the agent's project.
  Result<void> TransferOwner(const Context& ctx, std::string_view agent_id,
                             std::string_view new_owner, std::string_view operator_id) const;
  Result<std::vector<std::string>> GetAgentPermissions(const Context& ctx,
                                                       std::string_view agent_id) const;
  Result<void> UpdateAgentPermissions(const Context& ctx, std::string_view agent_id,
                                      const std::vector<std::string>& permissions) const;

  // Skills and connectors are catalogues of the whole engine; a listing gives each entry's latest
  // version, and an empty filter lets all through.
  Result<model::Skill> CreateSkillVersion(const Context& ctx, CreateSkillInput input) const;
  // The rows of the latest version of each skill, of `category` where it is given. A skill may
  // carry long texts, so a list reads them by these ids from SkillRows, a batch at a time.
  Result<std::vector<uint64_t>> ListSkillRows(const Context& ctx, std::string_view category) const;
  db::Query<model::Skill> SkillRows(const Context& ctx) const;
  // Of the latest version only.
  Result<void> UpdateSkillStatus(const Context& ctx, std::string_view skill_id,
                                 std::string_view status) const;
  // Replaces all the agent's bindings, or none.
  Result<void> BindSkills(const Context& ctx, std::string_view agent_id,
                          const std::vector<SkillBinding>& bindings) const;
  Result<std::vector<model::AgentSkill>> GetAgentSkills(const Context& ctx,
                                                        std::string_view agent_id) const;
  // The rows of the latest version of each connector, of `type` where it is given. A connector may
  // carry long texts, so a list reads them by these ids from ListedConnectors, a batch at a time,
  // which leaves out what is never shown.
  Result<std::vector<uint64_t>> ListConnectorRows(const Context& ctx, std::string_view type) const;
  db::Query<model::Connector> ListedConnectors(const Context& ctx) const;
  // Grants the connector, or changes the scope of its grant.
  Result<void> BindConnector(const Context& ctx, std::string_view agent_id,
                             const BindConnectorInput& input) const;
  Result<std::vector<model::AgentConnector>> GetAgentConnectors(const Context& ctx,
                                                                std::string_view agent_id) const;
  Result<void> RevokeConnector(const Context& ctx, std::string_view agent_id,
                               std::string_view connector_id) const;

  // Recommends the active worker of a fitting role with the best recent quality. Stores nothing.
  Result<AssignmentResult> AssignTask(const Context& ctx, const AssignTaskInput& input) const;
  // The record counts with the rows of the agent's project, `project_id`: past agent.max_disk it is
  // refused and not kept.
  Result<void> RecordPerformance(const Context& ctx, std::string_view project_id,
                                 const PerformanceInput& input) const;
  // Over the `recent` latest records, or 100 when that is not positive.
  Result<PerformanceSummary> GetPerformanceSummary(const Context& ctx, std::string_view agent_id,
                                                   int64_t recent) const;

 private:
  db::Query<model::Agent> AgentRow(const Context& ctx, std::string_view agent_id) const;
  Result<model::Agent> RequireAgent(const Context& ctx, std::string_view agent_id) const;
  Result<void> UpdateAgent(const Context& ctx, std::string_view agent_id,
                           const db::Assignments& changes) const;
  double AvgQualityScore(const Context& ctx, std::string_view agent_id, int64_t recent) const;

  const db::Database db_;
  const config::RowRoom& rows_;
};

// The versions of a skill, latest first.
db::Query<model::Skill> SkillVersions(const Context& ctx, const db::Database& db,
                                      std::string_view skill_id);

}  // namespace loom::corvane::agent
