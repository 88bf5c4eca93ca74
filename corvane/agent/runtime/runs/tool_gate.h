#pragma once

#include <optional>
#include <string>

#include "corvane/agent/runtime/runs/toolset.h"

namespace loom::corvane::agent {

// The model::ActionType of a tool, judged by its name alone. What is not known to read, writes.
std::string_view ClassifyToolAction(std::string_view tool);

// Stands between a run's model and its tools. Reading is free. Anything else needs a project and
// enough trust, and its outcome counts for or against the agent.
class ToolGate {
 public:
  // The arguments must outlive it.
  ToolGate(const RunServices& services, const RunOptions& options, const std::string& run_id)
      : services_(services), options_(options), run_id_(run_id) {}

  // What goes back to the model: the tool's result, its failure, or why it was not run.
  std::string Answer(const Context& ctx, const Toolset& tools, const llm::FunctionCall& call) const;

 private:
  std::optional<std::string> Refusal(const Context& ctx, const std::string& tool,
                                     std::string_view action) const;
  void WarnOfOpenArbitration(const Context& ctx, const std::string& tool) const;
  void Score(const Context& ctx, const std::string& tool, const Result<std::string>& result) const;

  const RunServices& services_;
  const RunOptions& options_;
  const std::string& run_id_;
};

}  // namespace loom::corvane::agent
