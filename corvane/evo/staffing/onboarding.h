// How a new role takes up work: first its record, then a test of its readiness.
#pragma once

#include <string>

#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/evo/advice.h"
#include "corvane/model/agent.h"

namespace loom::corvane::evo {

// Gives the agent an active first version, a handbook and a first experience.
Result<void> OnboardRole(const Project& tx, const GrowthAdvice& advice, const model::Agent& agent,
                         const Names& skills);

// Records whether the agent is ready, unless its project skips such tests. One that is not ready is
// stopped, and a person is asked to decide. Failures are recorded or logged.
void SubmitOnboardTest(const Project& project, autoops::HumanNodeCreator& nodes,
                       const GrowthAdvice& advice, const std::string& agent_id);

}  // namespace loom::corvane::evo
