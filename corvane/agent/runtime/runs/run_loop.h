#pragma once

#include <string>

#include "base/core/context.h"
#include "corvane/agent/runtime/runs/run_options.h"
#include "corvane/agent/runtime/runs/run_services.h"
#include "corvane/llm/chat.h"

namespace loom::corvane::agent {

// The totals cover the steps that were made, also when a later one failed.
struct LoopResult {
  Result<void> outcome;
  std::string summary;  // The final answer.
  llm::Usage usage;
  int64_t tool_call_count = 0;
};

// Lets the agent's model work on the goal with its tools until it gives a final answer, for at most
// 50 model calls. The project's budget is checked before each of them.
LoopResult RunLoop(const Context& ctx, const RunServices& services, const RunOptions& options,
                   const std::string& run_id);

}  // namespace loom::corvane::agent
