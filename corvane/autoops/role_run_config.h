#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"

namespace loom::corvane::autoops {

// How the active version of a role wants its tasks run.
struct RoleRunConfig {
  std::string role_id;
  std::string prompt;
  std::string engine;  // A model::EngineType.
  std::vector<std::string> enabled_skills;
  std::vector<std::string> disabled_skills;
  std::string output_format;
  std::vector<std::string> cli_params;  // Further arguments for the coding agent.
  std::string permission_mode;
  std::string model;
  double max_budget_usd = 0;
  std::vector<std::string> kb_ids;
};

// Nothing when the role has no active version, or it cannot be read: the task's own settings apply.
std::optional<RoleRunConfig> LoadRoleRunConfig(const Context& ctx, const db::Database& db,
                                               std::string_view role_id);

}  // namespace loom::corvane::autoops
