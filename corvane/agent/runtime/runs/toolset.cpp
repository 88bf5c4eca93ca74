/*
 * Collects the tools that a run may use and carries out calls to them. The constructor parses the
 * whitelist, then adds the registered tools and after them the connector tools, both filtered by
 * Allows. Definitions are what the model is shown, and handlers are what Execute looks up by name.
 * The order matters, as a later handler replaces an earlier one of the same name.
 */
#include "corvane/agent/runtime/runs/toolset.h"

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::agent {
namespace {

// An empty set means no restriction, so empty text, text that does not parse and "[]" all let
// every tool through.
std::set<std::string> ParseWhitelist(std::string_view text) {
  if (text.empty()) return {};
  const auto names = json::Decode<std::vector<std::string>>(text);
  if (!log::WarnIfFailed(names, "parse config tools failed, whitelist not applied")) return {};
  return {names->begin(), names->end()};
}

}  // namespace

Toolset::Toolset(const Context& ctx, const RunServices& services, const RunOptions& options,
                 std::string_view whitelist)
    : allowed_(ParseWhitelist(whitelist)) {
  OfferRegistered(services.tools);
  // Judged before the connector tools are added, so a whitelist that names only connector tools
  // logs this as well.
  if (!allowed_.empty() && offered_.definitions.empty()) {
    log::Warn("no registered tools matched config", {{"config_tools", whitelist}});
  }
  if (services.connector_tools && !options.agent_id.empty()) {
    OfferConnectorTools(ctx, *services.connector_tools, options);
  }
}

Result<std::string> Toolset::Execute(const Context& ctx, const llm::FunctionCall& call) const {
  const auto found = offered_.handlers.find(call.name);
  if (found == offered_.handlers.end()) return Errorf("tool {} not registered", Quote(call.name));
  return found->second(ctx, call.arguments);
}

void Toolset::OfferRegistered(const llm::ToolRegistry& registry) {
  for (llm::Tool& tool : registry.List()) {
    // Copied before the tool is moved away. The handler keeps its own copy of the name but only a
    // reference to the registry, which must outlive this object.
    const std::string name = tool.function.name;
    if (!Allows(name)) continue;
    offered_.definitions.push_back(std::move(tool));
    offered_.handlers[name] = [&registry, name](const Context& ctx, std::string_view arguments) {
      return registry.Execute(ctx, name, arguments);
    };
  }
}

void Toolset::OfferConnectorTools(const Context& ctx, ConnectorToolSource& source,
                                  const RunOptions& options) {
  // A failure here costs the run only its connector tools; the registered ones are already in
  // place.
  auto granted = source.ResolveAgentTools(ctx, options.agent_id, options.ProjectText());
  if (!log::WarnIfFailed(
          granted, "connector tool resolve failed, agent runs without connector tools this round",
          {{"agent_id", options.agent_id}, {"project_id", options.ProjectText()}})) {
    return;
  }
  for (llm::Tool& tool : granted->definitions) {
    const std::string name = tool.function.name;
    if (!Allows(name)) continue;
    offered_.definitions.push_back(std::move(tool));
    // Moves the handler out of the granted map, and gives an empty node when the name has none.
    // The assignment overwrites a registered handler of the same name, which gives the connector's
    // tool precedence.
    if (auto handler = granted->handlers.extract(name)) {
      offered_.handlers[name] = std::move(handler.mapped());
    }
  }
}

}  // namespace loom::corvane::agent
