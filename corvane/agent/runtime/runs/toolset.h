#pragma once

#include <optional>
#include <set>
#include <string>

#include "corvane/agent/runtime/runs/connector_tool_source.h"
#include "corvane/agent/runtime/runs/run_options.h"
#include "corvane/agent/runtime/runs/run_services.h"

namespace loom::corvane::agent {

// The tools of one run, fixed at its start: the registered ones and those of the agent's
// connectors, narrowed by the agent's whitelist. What was not offered cannot be executed.
class Toolset {
 public:
  // `whitelist` is a JSON list of names; an empty or unreadable one allows everything.
  Toolset(const Context& ctx, const RunServices& services, const RunOptions& options,
          std::string_view whitelist);

  const std::vector<llm::Tool>& definitions() const { return offered_.definitions; }
  // A connector's tool comes before a registered one of the same name.
  Result<std::string> Execute(const Context& ctx, const llm::FunctionCall& call) const;

 private:
  bool Allows(const std::string& name) const { return allowed_.empty() || allowed_.contains(name); }
  void OfferRegistered(const llm::ToolRegistry& registry);
  void OfferConnectorTools(const Context& ctx, ConnectorToolSource& source,
                           const RunOptions& options);

  const std::set<std::string> allowed_;
  ConnectorTools offered_;
};

}  // namespace loom::corvane::agent
