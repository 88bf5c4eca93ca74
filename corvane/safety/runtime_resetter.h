#pragma once

#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::corvane::safety {

// Whoever keeps a project's budget flags and degrade switch. Thread-safe.
class RuntimeResetter {
 public:
  virtual ~RuntimeResetter() = default;

  // Called once the project's earlier budgets have been restored.
  virtual Result<void> ResetRuntimeAfterRollback(const Context& ctx,
                                                 std::string_view project_id) = 0;
};

}  // namespace loom::corvane::safety
