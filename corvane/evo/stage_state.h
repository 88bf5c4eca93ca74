// The stage that a project is in, kept among the other keys of its JSON configuration.
#pragma once

#include <string_view>

#include "corvane/evo/project.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

inline constexpr Sentinel kErrStageStaleExpectation{"project_config 阶段写入基准失效"};

// A project without a stored state is in its first stage.
Result<model::OrgStageState> GetProjectStage(const Project& project);

// Needs the project's configuration row, and keeps what others write into it meanwhile. With an
// `expected_stage`, fails with kErrStageStaleExpectation when the project is in another.
Result<void> SetProjectStage(const Project& project, const model::OrgStageState& state,
                             std::string_view expected_stage = {});

}  // namespace loom::corvane::evo
