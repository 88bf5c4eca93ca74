#pragma once

#include "corvane/evo/engine/engine.h"
#include "corvane/llm/tool_registry.h"

namespace loom::corvane::evo {

// Lets models list advice, sense the stage and propose a transition, always for the project of
// their run. None of the tools decides anything.
void RegisterTools(llm::ToolRegistry& registry, Engine& engine);

}  // namespace loom::corvane::evo
