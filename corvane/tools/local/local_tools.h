#pragma once

#include <string>
#include <vector>

#include "base/core/time.h"
#include "corvane/config/project_confinement.h"
#include "corvane/llm/tool_registry.h"
#include "corvane/tools/workspace/sandbox.h"

namespace loom::corvane::tools {

struct LocalToolsConfig {
  Duration command_timeout = 120s;
  std::string kestrix_binary;  // Empty: no run_kestrix.
  Duration kestrix_timeout{};  // Zero: 30 minutes.
  // "NAME=value": the coding agent's own variables, as for its other runs.
  std::vector<std::string> kestrix_env;
  // Of execute_command and run_kestrix.
  config::ProjectConfinement confinement;
};

// Adds execute_command, read_file, write_file, list_files and run_kestrix. They work inside the
// directory of the run's project; `sandbox` must outlive their calls. A refusal is the tool's
// error, while a program that fails is described in the result.
void RegisterLocalTools(llm::ToolRegistry& registry, const Sandbox& sandbox,
                        const LocalToolsConfig& config);

}  // namespace loom::corvane::tools
