#pragma once

#include "base/http/client/host_address.h"
#include "corvane/llm/gateway.h"
#include "corvane/llm/tool_registry.h"
#include "corvane/tools/workspace/sandbox.h"

// The tools that every agent has. They keep no state; what they are given must outlive their calls.

namespace loom::corvane::tools {

// file_read, file_write and file_list, inside the directory of the run's project.
void RegisterFileTools(llm::ToolRegistry& registry, const Sandbox& sandbox);
// cmd_exec, which starts there, confined to that directory. A command that fails is a result, not
// an error.
void RegisterCmdTools(llm::ToolRegistry& registry, const Sandbox& sandbox,
                      const config::ProjectConfinement& confinement);
// http_request, to the addresses that `guard` admits, redirects included. Every status is a result.
void RegisterHTTPTools(llm::ToolRegistry& registry, http::AddressGuard guard);
// llm_invoke, billed to the project of the call.
void RegisterLLMTools(llm::ToolRegistry& registry, llm::Gateway& llm);

inline void RegisterBasicTools(llm::ToolRegistry& registry, const Sandbox& sandbox,
                               const config::ProjectConfinement& confinement, llm::Gateway& llm,
                               http::AddressGuard guard) {
  RegisterFileTools(registry, sandbox);
  RegisterCmdTools(registry, sandbox, confinement);
  RegisterHTTPTools(registry, std::move(guard));
  RegisterLLMTools(registry, llm);
}

}  // namespace loom::corvane::tools
