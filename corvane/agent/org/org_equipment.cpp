// OrgManager: the skills and connectors that agents are equipped with.
#include "base/db/stored_form.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::agent {
namespace {

using model::AgentConnector, model::AgentSkill, model::Connector, model::Skill;

// Of the rows that share the column `key`, the one with the highest version.
template <typename R>
db::Query<R> LatestVersions(const db::Query<R>& all, std::string_view key) {
  const auto latest = all.Select(fmt::format("{}, MAX(version)", key)).Group(key);
  return all.Where(fmt::format("({}, version) IN (?)", key), latest.ToSql())
      .Order("version DESC, id DESC");
}

Result<void> RequireSkill(const Context& ctx, const db::Database& db, const SkillBinding& binding) {
  const auto& [skill_id, version] = binding;
  const bool pinned = version > 0;
  // The binding keeps the id: one longer than its column is refused before it is looked up.
  TRY(db::CheckTextLength(AgentSkill::Table(), "skill_id", skill_id));
  if (TRY(SkillVersions(ctx, db, skill_id).WhereIf(pinned, "version = ?", version).Exists())) {
    return {};
  }
  return pinned ? AppErrorf(kErrValidation, "skill {} version {} not found", skill_id, version)
                : AppErrorf(kErrValidation, "skill {} not found", skill_id);
}

}  // namespace

db::Query<Skill> SkillVersions(const Context& ctx, const db::Database& db,
                               std::string_view skill_id) {
  return db.From<Skill>(ctx).Where("skill_id = ?", skill_id).Order("version DESC");
}

Result<Skill> OrgManager::CreateSkillVersion(const Context& ctx, CreateSkillInput input) const {
  if (input.skill_id.empty() || input.name.empty()) {
    return AppError(kErrValidation, "skill_id and name are required");
  }
  // Refused before they are looked up or copied on to the row.
  TRY(db::CheckTextLength(Skill::Table(), "skill_id", input.skill_id));
  TRY(db::CheckTextLength(Skill::Table(), "name", input.name));
  TRY(db::CheckTextLength(Skill::Table(), "category", input.category));
  // Only the number of the latest version is read, not its long definition and notes.
  const auto latest = TRY(
      SkillVersions(ctx, db_, input.skill_id).Limit(1).Pluck<int64_t>("version"), "create skill");
  // Of two callers that arrive at the same number, the unique index refuses the second.
  Skill skill{.skill_id = std::move(input.skill_id),
              .version = latest.empty() ? 1 : latest.front() + 1,
              .name = std::move(input.name),
              .category = std::move(input.category),
              // Kept as it was written while the body was read: its text is all that is held.
              .definition = std::move(input.definition).Take(),
              .status = model::SkillStatus::kActive,
              .notes = std::move(input.notes)};
  skill.charged_project_id = llm::ChargedProjectID(ctx);
  const uint64_t kept =
      skill.name.size() + skill.category.size() + skill.definition.size() + skill.notes.size();
  TRY(rows_.KeepCharged(ctx, kept, [&] { return db_.Create(ctx, skill); }), "create skill");
  return skill;
}

Result<std::vector<uint64_t>> OrgManager::ListSkillRows(const Context& ctx,
                                                        std::string_view category) const {
  return LatestVersions(db_.From<Skill>(ctx), "skill_id")
      .WhereIfSet("category = ?", category)
      .Pluck<uint64_t>("id");
}

db::Query<Skill> OrgManager::SkillRows(const Context& ctx) const { return db_.From<Skill>(ctx); }

Result<void> OrgManager::UpdateSkillStatus(const Context& ctx, std::string_view skill_id,
                                           std::string_view status) const {
  // The latest version's id alone: its definition and notes may be long.
  const auto latest = TRY(SkillVersions(ctx, db_, skill_id).Limit(1).Pluck<uint64_t>("id"));
  if (latest.empty()) return Fail(kErrNotFound, db::RecordNotFound());
  TRY(db_.From<Skill>(ctx).WhereID(latest.front()).Update({{"status", status}}));
  return {};
}

Result<void> OrgManager::BindSkills(const Context& ctx, std::string_view agent_id,
                                    const std::vector<SkillBinding>& bindings) const {
  const model::Agent agent = TRY(RequireAgent(ctx, agent_id));
  std::vector<AgentSkill> rows;
  for (const SkillBinding& binding : bindings) {
    TRY(RequireSkill(ctx, db_, binding));
    rows.push_back(
        {.agent_id = agent.agent_id, .skill_id = binding.skill_id, .version = binding.version});
  }
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.From<AgentSkill>(ctx).Where("agent_id = ?", agent_id).Delete());
    return tx.CreateAll(ctx, rows);
  });
}

Result<std::vector<AgentSkill>> OrgManager::GetAgentSkills(const Context& ctx,
                                                           std::string_view agent_id) const {
  return db_.From<AgentSkill>(ctx).Where("agent_id = ?", agent_id).Order("id").Find();
}

Result<std::vector<uint64_t>> OrgManager::ListConnectorRows(const Context& ctx,
                                                            std::string_view type) const {
  return LatestVersions(db_.From<Connector>(ctx), "connector_id")
      .WhereIfSet("type = ?", type)
      .Pluck<uint64_t>("id");
}

db::Query<Connector> OrgManager::ListedConnectors(const Context& ctx) const {
  return db_.From<Connector>(ctx).Select(Connector::Table().ColumnsBut("config"));
}

Result<void> OrgManager::BindConnector(const Context& ctx, std::string_view agent_id,
                                       const BindConnectorInput& input) const {
  if (input.connector_id.empty()) return AppError(kErrValidation, "connector_id is required");
  if (input.scope.empty()) return AppError(kErrValidation, "scope is required (最小权限原则)");
  const model::Agent agent = TRY_OR(AgentRow(ctx, agent_id).First(), Fail(kErrNotFound, error));
  // An id longer than the column names no connector, and is not looked up.
  if (!db::CheckTextLength(Connector::Table(), "connector_id", input.connector_id)) {
    return Fail(kErrNotFound);
  }
  TRY_OR(db_.From<Connector>(ctx).Where("connector_id = ?", input.connector_id).First(),
         Fail(kErrNotFound, error));
  AgentConnector grant{
      .agent_id = std::string(agent_id), .connector_id = input.connector_id, .scope = input.scope};
  // The grant is its agent's project's.
  const uint64_t kept = grant.agent_id.size() + grant.connector_id.size() + grant.scope.size();
  return rows_.Keep(ctx, agent.project_id, kept, [&] {
    return db_.Upsert(ctx, grant, {"agent_id", "connector_id"}, {db::Excluded("scope")});
  });
}

Result<std::vector<AgentConnector>> OrgManager::GetAgentConnectors(
    const Context& ctx, std::string_view agent_id) const {
  return db_.From<AgentConnector>(ctx).Where("agent_id = ?", agent_id).Order("id").Find();
}

Result<void> OrgManager::RevokeConnector(const Context& ctx, std::string_view agent_id,
                                         std::string_view connector_id) const {
  const auto grants = db_.From<AgentConnector>(ctx).Where("agent_id = ?", agent_id);
  TRY(grants.Where("connector_id = ?", connector_id).Delete());
  return {};
}

}  // namespace loom::corvane::agent
