#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent/runtime/runs/connector_tool_source.h"
#include "corvane/connector/registry.h"
#include "corvane/llm/tool_registry.h"
#include "corvane/tools/bridge/connector_audit_flow.h"

namespace loom::corvane::tools {

// The name under which a model sees a connector's tool: "connector_1a2b3c4d_send_message".
std::string ConnectorToolName(std::string_view connector_id, std::string_view tool);

// Offers the tools of connectors to models. It decides only what is visible: every call goes
// through the registry, which checks it again. Thread-safe.
class ConnectorBridge final : public agent::ConnectorToolSource {
 public:
  ConnectorBridge(db::Database db, connector::Registry& registry, llm::ToolRegistry& shared_tools,
                  ConnectorAuditFlow& reviews);

  // The tools of the agent's active connectors that its bindings allow. Fails for an agent of
  // another project.
  Result<agent::ConnectorTools> ResolveAgentTools(const Context& ctx, std::string_view agent_id,
                                                  std::string_view project_id) override;

  // These put tools into the shared registry, for every model to see. The engine never does.
  Result<void> RegisterConnectorTools(const std::string& connector_id);
  Result<void> RegisterAllConnectorTools(const Context& ctx);
  void UnregisterConnectorTools(std::string_view connector_id);
  std::vector<std::string> ListConnectorTools(std::string_view connector_id) const;

 private:
  Result<void> RequireAgentInProject(const Context& ctx, const std::string& agent_id,
                                     const std::string& project_id) const;
  void AddVisibleTools(const model::AgentConnector& binding, agent::ConnectorTools& tools);
  llm::ToolHandler BuildHandler(std::string connector_id, std::string tool);
  Result<std::string> Call(const Context& ctx, const connector::ExecuteRequest& call);
  Json SubmitForReview(const Context& ctx, const connector::ExecuteRequest& call,
                       uint64_t audit_id);

  const db::Database db_;
  connector::Registry& registry_;
  llm::ToolRegistry& shared_tools_;
  ConnectorAuditFlow& reviews_;
};

}  // namespace loom::corvane::tools
