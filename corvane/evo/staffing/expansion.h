// Turns advice on a role into a worker, and takes that back.
#pragma once

#include <string>

#include "corvane/agent/org/roles/role_library.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/config/row_room.h"
#include "corvane/evo/advice.h"
#include "corvane/model/agent.h"

namespace loom::corvane::evo {

// What taking on a role needs besides the database.
struct Staffing {
  const agent::RoleLibrary& library;
  autoops::HumanNodeCreator& nodes;
};

// The agents that are not retired.
db::Query<model::Agent> ServingAgents(const Project& project);

// Creates the agent of a pending or accepted advice with its chart node, skills, onboarding record
// and trail, and marks the advice applied, all or nothing. Then tests the agent's readiness, which
// cannot fail the expansion. Gives the agent's id.
Result<std::string> ExpandRole(const Project& project, const Staffing& staffing,
                               const std::string& advice_id, const std::string& operator_id);

// Stops the agent that the advice created, removes its chart node and declines the advice, all or
// nothing. Doing it again changes nothing. Its change log, which keeps `reason`, counts against
// agent.max_disk with the project's rows (`rows`): past it, nothing changes.
Result<void> RollbackRoleExpansion(const Project& project, const config::RowRoom& rows,
                                   const GrowthAdvice& advice, const std::string& operator_id,
                                   const std::string& reason);

}  // namespace loom::corvane::evo
