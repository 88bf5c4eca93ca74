/*
 * Reads and writes agent configuration rows, mostly within one project. Methods bound to a project
 * build on a shared query that refuses a blank project, so a missing scope cannot widen to other
 * rows. Two lookups also accept rows that belong to no project, and the loads of enabled
 * configurations span all projects. The long text columns are left out or read one at a time where
 * a caller may not need them.
 */
#include "corvane/agent/runtime/configs/config_loader.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::agent {

using model::AgentConfig;

// Goes through UsableBy, so a row without a project is found too, unlike in
// GetByConfigIDInProject.
Result<AgentConfig> ConfigLoader::GetByConfigID(const Context& ctx, std::string_view config_id,
                                                std::string_view for_project) const {
  return TRY(UsableBy(ctx, for_project).Where("config_id = ?", config_id).First(),
             "get config by config_id {} failed", config_id);
}

Result<AgentConfig> ConfigLoader::GetByAgentID(const Context& ctx, std::string_view agent_id,
                                               std::string_view for_project) const {
  return TRY(UsableBy(ctx, for_project).Where("agent_id = ?", agent_id).First(),
             "get config by agent_id {} failed", agent_id);
}

Result<std::vector<AgentConfig>> ConfigLoader::LoadFromDB(const Context& ctx) const {
  return TRY(db_.From<AgentConfig>(ctx).Where("enabled = ?", true).Order("id ASC").Find(),
             "load configs from db failed");
}

// Reads only the columns listed, so the other fields of the results do not reflect the row. That
// includes project_id and the prompt, which have to be read separately by whoever needs them.
Result<std::vector<AgentConfig>> ConfigLoader::LoadSchedules(const Context& ctx) const {
  return TRY(db_.From<AgentConfig>(ctx)
                 .Where("enabled = ? AND run_mode = ?", true, model::AgentRunMode::kCron)
                 .Select("id, config_id, agent_id, agent_name, role, run_mode, cron_expr")
                 .Order("id ASC")
                 .Find(),
             "load configs from db failed");
}

// Gives a query that has not run yet, for callers to narrow and then read, update or delete with.
// Only the argument is trimmed, not the column: " p1 " finds rows stored as "p1", but not the
// other way round.
Result<db::Query<AgentConfig>> ConfigLoader::InProject(const Context& ctx,
                                                       std::string_view project_id) const {
  if (IsBlank(project_id)) return Error(kErrEmptyProjectScope);
  return db_.From<AgentConfig>(ctx).Where("project_id = ?", Trim(project_id));
}

// The caller runs the query and may narrow it further; only a blank project fails here.
Result<db::Query<AgentConfig>> ConfigLoader::ListConfigsInProject(const Context& ctx,
                                                                  std::string_view project_id,
                                                                  bool enabled_only) const {
  const auto configs = TRY(InProject(ctx, project_id)).WhereIf(enabled_only, "enabled = ?", true);
  return configs.Order("id ASC");
}

Result<AgentConfig> ConfigLoader::GetByConfigIDInProject(
    const Context& ctx, std::string_view config_id, std::string_view project_id,
    const std::vector<std::string_view>& unread) const {
  if (IsBlank(project_id)) return Error(kErrEmptyProjectScope);
  // Its long texts are read one at a time, with the row held meanwhile, so that no more than one of
  // them is on its way from the database at once.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<AgentConfig> {
    // The shared base of all the reads below: each adds its own columns to the same condition.
    const auto row = tx.From<AgentConfig>(ctx).Where("project_id = ? AND config_id = ?",
                                                     Trim(project_id), config_id);
    // The lock lasts until the transaction ends, so the long texts read afterwards belong to the
    // same state of the row as these columns.
    auto config = TRY(row.Select(AgentConfig::Table().ColumnsBut({"system_prompt", "xml_content"}))
                          .ForUpdate()
                          .FirstOrNone(),
                      "get config {} in project {} failed", config_id, project_id);
    if (!config) return Error(kErrConfigNotFound);
    for (const auto& [column, member] : {std::pair{"system_prompt", &AgentConfig::system_prompt},
                                         std::pair{"xml_content", &AgentConfig::xml_content}}) {
      // A column named in `unread` is never fetched, and its member stays empty in the result. The
      // caller must not take that for an empty stored text.
      if (std::ranges::find(unread, std::string_view(column)) != unread.end()) continue;
      auto text = TRY(row.Select(column).First(), "get config {} in project {} failed", config_id,
                      project_id);
      (*config).*member = std::move(text.*member);
    }
    return std::move(*config);
  });
}

// One read without the long texts, so it needs no transaction or lock. Both texts are empty in the
// result, which therefore must not be written back as a whole.
Result<AgentConfig> ConfigLoader::GetSettingsByConfigIDInProject(
    const Context& ctx, std::string_view config_id, std::string_view project_id) const {
  const auto row = TRY(InProject(ctx, project_id))
                       .Where("config_id = ?", config_id)
                       .Select(AgentConfig::Table().ColumnsBut({"system_prompt", "xml_content"}));
  auto config = TRY(row.FirstOrNone(), "get config {} in project {} failed", config_id, project_id);
  if (!config) return Error(kErrConfigNotFound);
  return std::move(*config);
}

// Any failure, be it a blank project or a database error, looks the same as finding no
// configuration.
std::optional<AgentConfig> ConfigLoader::FindForRun(const Context& ctx, std::string_view config_id,
                                                    std::string_view agent_id,
                                                    std::string_view project_id) const {
  const auto configs = InProject(ctx, project_id);
  if (!configs) return std::nullopt;
  // Either id may match, and the comparison sorts as 1 before 0, so a match by config_id comes
  // first. For "c1" and "a1", row c1 of agent a2 is taken before row c7 of agent a1.
  return configs->Where("config_id = ? OR agent_id = ?", config_id, agent_id)
      .Order("config_id = ? DESC", config_id)
      .FirstOrNone()
      .value_or(std::nullopt);
}

// Changes the caller's object: the agent id is trimmed, and a missing config_id is filled in, so
// that the caller knows it afterwards.
Result<void> ConfigLoader::CreateConfig(const Context& ctx, AgentConfig& config) const {
  config.agent_id = Trim(config.agent_id);
  if (config.agent_id.empty()) {
    return Error(
        "agent_id 必填：运行配置必须绑定组织员工（agents.agent_id），"
        "不再兜底生成随机 UUID（ISSUE-W4-41）");
  }
  // Without a project, InProject could never reach the row again.
  if (config.ProjectScope().empty()) {
    return Error(kErrEmptyProjectScope)
        .Reword(fmt::format("创建运行配置失败: {}（agent_configs.project_id 为空即不参与事件派单）",
                            kErrEmptyProjectScope.text));
  }
  // A config_id that the caller set is kept as it is.
  if (config.config_id.empty()) config.config_id = crypto::NewUuid();
  return db_.Create(ctx, config);
}

Result<void> ConfigLoader::UpdateConfigInProject(const Context& ctx, std::string_view config_id,
                                                 std::string_view project_id,
                                                 db::Assignments changes) const {
  const auto row = TRY(InProject(ctx, project_id)).Where("config_id = ?", config_id);
  // Callers with nothing else to set have to pass at least one column, as Update in the editor
  // does with updated_at.
  if (changes.empty()) return Error("no fields to update");
  const int64_t changed = TRY(row.Update(std::move(changes)), "update config {} failed", config_id);
  // A config_id that exists only in another project ends here too, so the answer does not tell the
  // two cases apart.
  if (changed == 0) return Error(kErrConfigNotFound);
  return {};
}

Result<void> ConfigLoader::DeleteConfigInProject(const Context& ctx, std::string_view config_id,
                                                 std::string_view project_id) const {
  const auto row = TRY(InProject(ctx, project_id)).Where("config_id = ?", config_id);
  const int64_t deleted = TRY(row.Delete(), "delete config {} failed", config_id);
  // Deleting the same configuration a second time fails here rather than passing silently.
  if (deleted == 0) return Error(kErrConfigNotFound);
  return {};
}

// Accepts the project's own rows and those of no project. For "p1" it matches "p1", " p1 ", an
// empty text and NULL, but not "p2". COALESCE is needed because NULL compared with IN is never
// true. The argument itself is not trimmed.
db::Query<AgentConfig> ConfigLoader::UsableBy(const Context& ctx,
                                              std::string_view project_id) const {
  return db_.From<AgentConfig>(ctx).WhereIfSet("TRIM(COALESCE(project_id, '')) IN (?, '')",
                                               project_id);
}

}  // namespace loom::corvane::agent
