#pragma once

#include <string>

#include "base/core/context.h"

// The values by which a context says whose work it carries. Attach one with `ctx.With(value)`.
namespace loom::corvane::llm {

// Who pays for the model calls made under a context.
struct Attribution {
  std::string project_id{};
  std::string company_id{};
  std::string source{};          // Who established the project.
  std::string missing_reason{};  // Declared by code that knowingly works without a project.
};

// Empty when the context carries none.
Attribution AttributionFrom(const Context& ctx);

}  // namespace loom::corvane::llm
