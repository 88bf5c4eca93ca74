// What a template presets: how each part is taken from one project and given to another.
// Failures are AppErrors.
#pragma once

#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/model/project_config.h"
#include "corvane/model/project_template.h"

namespace loom::corvane::templates {

// The JSON of a preset budget, in yuan.
std::string PresetBudget(double monthly_budget);

// The JSON list of the project's agents, inactive ones included.
Result<std::string> CollectProjectAgents(const Context& ctx, const db::Database& db,
                                         std::string_view project_id);

// Creates the agents whose names are free, sets the budget and adds the workflow to the project's
// configuration. A failure leaves the earlier steps in place, and all of them can be repeated.
Result<void> ApplyPresets(const Context& ctx, const db::Database& db,
                          const model::ProjectTemplate& source, const model::ProjectConfig& target);

}  // namespace loom::corvane::templates
