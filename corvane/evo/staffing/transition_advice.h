// The advice that a move to another stage writes.
#pragma once

#include <string>

#include "corvane/evo/staffing/expansion.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

// The definition of `target`. Code 1001 unless it is a stage, and not the one the project is in.
Result<model::OrgStage> ValidateTransitionTarget(const Project& project, const std::string& target);

// Stores pending advice to move to `target`. Code 1001 while other stage advice is open or cooling
// down.
Result<GrowthAdvice> ProposeTransition(const Project& project, const std::string& target);
// The stage that such a proposal names; empty for other advice.
std::string ProposedStage(const GrowthAdvice& advice);

// Stores accepted advice to add the role. Skills of its template that the library lacks are left
// out, and a person is asked to supply them.
Result<GrowthAdvice> BuildTransitionRoleAdvice(const Project& project, const Staffing& staffing,
                                               const std::string& role_key);

}  // namespace loom::corvane::evo
