#pragma once

#include <string_view>

#include "corvane/autoops/rounds/stages/round.h"

namespace loom::corvane::autoops {

// Takes one step of a project: works on a task, reviews the plan, or idles. A round that must halt
// its project pauses or stops the loop first, and then fails with the reason.
Result<void> RunRound(const Context& loop_ctx, const RoundHost& host, std::string_view project_id);

}  // namespace loom::corvane::autoops
