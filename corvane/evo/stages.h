// The definitions of the growth stages, which all projects share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/evo/metrics.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

// Inserts the built-in stages that are missing. A stored one keeps its edits.
Result<void> EnsureOrgStages(const Context& ctx, const db::Database& db);

Result<model::OrgStage> GetStage(const Project& project, std::string_view stage_id);

// Nothing for the last stage, and for one that is not built in.
std::optional<std::string> NextStage(std::string_view stage_id);

// The roles that a transition into the stage creates; none when the list is damaged.
Names RecommendedRoles(const model::OrgStage& stage);
// What a project must meet in this stage to be ready for the next.
Result<Thresholds> UpgradeRules(const model::OrgStage& stage);

}  // namespace loom::corvane::evo
