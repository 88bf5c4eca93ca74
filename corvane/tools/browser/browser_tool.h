#pragma once

#include "corvane/browser/manager.h"
#include "corvane/llm/tool_registry.h"

namespace loom::corvane::tools {

// Adds the tool "browser". `manager` must outlive its calls.
void RegisterPlaywrightTool(llm::ToolRegistry& registry, browser::Manager& manager);

}  // namespace loom::corvane::tools
