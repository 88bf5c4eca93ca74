#pragma once

#include <map>
#include <string>
#include <vector>

#include "corvane/llm/tool_registry.h"

namespace loom::corvane::agent {

struct ConnectorTools {
  std::vector<llm::Tool> definitions;
  std::map<std::string, llm::ToolHandler> handlers;  // By tool name.
};

// Knows which tools an agent may use through its connectors. Thread-safe.
class ConnectorToolSource {
 public:
  virtual ~ConnectorToolSource() = default;

  // Asked at the start of every run. `project_id` is empty for a run without a project.
  virtual Result<ConnectorTools> ResolveAgentTools(const Context& ctx, std::string_view agent_id,
                                                   std::string_view project_id) = 0;
};

}  // namespace loom::corvane::agent
