#pragma once

#include "corvane/llm/tool_registry.h"
#include "corvane/media/service.h"

namespace loom::corvane::tools {

// Adds the four generation tools and query_media_task. Every answer is a JSON object with a
// "status", also that of a failure. `service` must outlive their calls.
void RegisterMediaTools(llm::ToolRegistry& registry, const media::Service& service);

}  // namespace loom::corvane::tools
