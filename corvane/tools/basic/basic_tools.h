#pragma once

#include "corvane/llm/gateway.h"
#include "corvane/llm/tool_registry.h"
#include "corvane/tools/workspace/sandbox.h"

// The tools that every agent has. They keep no state; what they are given must outlive their calls.

namespace loom::corvane::tools {

// file_read, file_write and file_list, inside the directory of the run's project.
void RegisterFileTools(llm::ToolRegistry& registry, const Sandbox& sandbox);
// cmd_exec, which starts there. A command that fails is a result, not an error.
void RegisterCmdTools(llm::ToolRegistry& registry, const Sandbox& sandbox);
// http_request, to any host. Every status is a result.
void RegisterHTTPTools(llm::ToolRegistry& registry);
// llm_invoke, billed to the project of the call.
void RegisterLLMTools(llm::ToolRegistry& registry, llm::Gateway& llm);

inline void RegisterBasicTools(llm::ToolRegistry& registry, const Sandbox& sandbox,
                               llm::Gateway& llm) {
  RegisterFileTools(registry, sandbox);
  RegisterCmdTools(registry, sandbox);
  RegisterHTTPTools(registry);
  RegisterLLMTools(registry, llm);
}

}  // namespace loom::corvane::tools
