#pragma once

#include <cstdint>

#include "corvane/agent/org/roles/role_library.h"
#include "corvane/evo/advice.h"
#include "corvane/evo/sensing.h"

namespace loom::corvane::evo {

// Stores pending advice on the roles that the stage lacks, on a large backlog and on a stage that
// is ripe, and gives what it stored. Advice that is open or cooling down is not repeated.
// `source_round` is the review round that asked, or 0.
Result<AdviceList> DetectGaps(const Project& project, const agent::RoleLibrary& library,
                              const SenseResult& sense, uint64_t source_round);

}  // namespace loom::corvane::evo
