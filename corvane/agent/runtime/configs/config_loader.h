#pragma once

#include <string>
#include <vector>

#include "base/db/database.h"
#include "corvane/model/agent_config.h"

namespace loom::corvane::agent {

inline constexpr Sentinel kErrEmptyProjectScope{
    "project scope is empty: 无法在未认证项目域内操作运行配置"};
inline constexpr Sentinel kErrConfigNotFound{"agent config not found"};

// How long a run's history may grow.
constexpr int64_t TokenLimitOrDefault(int64_t configured) {
  constexpr int64_t kDefault = 300'000;
  return configured >= 1 ? configured : kDefault;
}

// The store of the agents' run configurations. Thread-safe and cheap to copy.
class ConfigLoader {
 public:
  explicit ConfigLoader(db::Database db) : db_(std::move(db)) {}

  // For background work, across projects. Given `for_project`, the first two pass over what another
  // project owns.
  Result<model::AgentConfig> GetByConfigID(const Context& ctx, std::string_view config_id,
                                           std::string_view for_project = {}) const;
  Result<model::AgentConfig> GetByAgentID(const Context& ctx, std::string_view agent_id,
                                          std::string_view for_project = {}) const;
  // All enabled ones, also those without a project.
  Result<std::vector<model::AgentConfig>> LoadFromDB(const Context& ctx) const;
  // The enabled ones that run on a schedule, each with only its ids, name, role, run mode and
  // cron expression: its long texts are left in the database.
  Result<std::vector<model::AgentConfig>> LoadSchedules(const Context& ctx) const;

  // For requests. A blank project is kErrEmptyProjectScope, and a configuration that is not the
  // project's is kErrConfigNotFound.
  Result<db::Query<model::AgentConfig>> InProject(const Context& ctx,
                                                  std::string_view project_id) const;
  // Oldest first. A configuration may carry long texts, so a list reads the rows one at a time.
  Result<db::Query<model::AgentConfig>> ListConfigsInProject(const Context& ctx,
                                                             std::string_view project_id,
                                                             bool enabled_only) const;
  // The long texts `system_prompt` and `xml_content` named in `unread` stay empty.
  Result<model::AgentConfig> GetByConfigIDInProject(
      const Context& ctx, std::string_view config_id, std::string_view project_id,
      const std::vector<std::string_view>& unread = {}) const;
  // The same without its long texts, `system_prompt` and `xml_content`, which stay empty.
  Result<model::AgentConfig> GetSettingsByConfigIDInProject(const Context& ctx,
                                                            std::string_view config_id,
                                                            std::string_view project_id) const;
  // The configuration named, else the agent's first, else none.
  std::optional<model::AgentConfig> FindForRun(const Context& ctx, std::string_view config_id,
                                               std::string_view agent_id,
                                               std::string_view project_id) const;
  Result<void> CreateConfig(const Context& ctx, model::AgentConfig& config) const;
  Result<void> UpdateConfigInProject(const Context& ctx, std::string_view config_id,
                                     std::string_view project_id, db::Assignments changes) const;
  Result<void> DeleteConfigInProject(const Context& ctx, std::string_view config_id,
                                     std::string_view project_id) const;

 private:
  db::Query<model::AgentConfig> UsableBy(const Context& ctx, std::string_view project_id) const;

  db::Database db_;
};

}  // namespace loom::corvane::agent
