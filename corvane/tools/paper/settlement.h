#pragma once

#include <cstdint>

#include "corvane/connector/registry.h"
#include "corvane/tools/paper/paper_call.h"

namespace loom::corvane::tools {

// How many prices one settlement may fetch.
inline constexpr int64_t kMarkCallBudget = 20;

// `paper_resolve_settlement`: settles the positions of resolved markets and refreshes the marks of
// the others. Repeating it settles nothing twice.
Result<Json> ResolvePaperSettlement(const PaperCall& call, connector::Registry& registry);

}  // namespace loom::corvane::tools
