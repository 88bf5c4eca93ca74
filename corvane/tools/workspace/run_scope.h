// The rules that all project-bound tools share.
#pragma once

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::corvane::tools {

// The run's project. A model may repeat it as `named` but never name another, and a run without a
// project is refused. The error's text is the refusal to show to the model.
Result<std::string> ResolveScopedProjectID(const Context& ctx, std::string_view named);

// The run's agent, or `fallback`.
std::string ScopedOperator(const Context& ctx, std::string_view fallback);

}  // namespace loom::corvane::tools
