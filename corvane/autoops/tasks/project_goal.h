#pragma once

#include <string>

#include "base/db/database.h"
#include "corvane/autoops/project_config.h"

namespace loom::corvane::autoops {

// What the project is for, from the first source that says anything: its settings, its strategy
// and its onboarding session. Empty when none does.
std::string ProjectGoal(const Context& ctx, const db::Database& db,
                        const ProjectConfigInfo& config);

}  // namespace loom::corvane::autoops
