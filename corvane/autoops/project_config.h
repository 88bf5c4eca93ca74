#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::autoops {

// What every auto-ops decision about a project starts from: its settings with the unset ones filled
// in, and its guard pause. A snapshot; nothing writes through it.
struct ProjectConfigInfo : model::ProjectConfig {
  bool guard_paused = false;
  std::string guard_pause_reason;
  std::optional<Time> guard_paused_at;
};

// Creates the project's row when it has none, so later updates can count on one.
Result<ProjectConfigInfo> LoadProjectConfig(const Context& ctx, const db::Database& db,
                                            std::string_view project_id);

// The settings exactly as stored: creates nothing, fills in nothing, and reads no guard pause.
Result<ProjectConfigInfo> LoadStoredProjectConfig(const Context& ctx, const db::Database& db,
                                                  std::string_view project_id);

// Whether a project in this run mode may run rounds.
bool IsAutomaticRunMode(std::string_view run_mode);

struct BudgetStanding {
  bool exceeded = false;  // Reaching the budget counts.
  double spent = 0;       // Not looked up for a project without a budget.
};

Result<BudgetStanding> BudgetExceeded(const Context& ctx, const db::Database& db,
                                      const ProjectConfigInfo& config);

}  // namespace loom::corvane::autoops
