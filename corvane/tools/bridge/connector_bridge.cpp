/*
 * Turns the tools of connectors into tools that a model can call. There are two ways in: resolving
 * gives one agent the definitions and handlers that its bindings allow, and registering puts a
 * connector's tools into the shared registry without looking at bindings. Both use the same names
 * and the same kind of handler. A handler parses the arguments, executes through the connector
 * registry, and, when the write is held for review, submits it to the audit flow and tells the
 * model how that went.
 */
#include "corvane/tools/bridge/connector_bridge.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/connector/permission_chain.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/model/agent.h"

namespace loom::corvane::tools {
namespace {

using connector::ExecuteRequest;
using connector::ToolDefinition;

constexpr size_t kShortIDBytes = 12;

// Broken JSON stays a failure, so that the agent sees no tool that it could not call.
Result<connector::ToolList> VisibleToolList(const model::AgentConnector& binding) {
  // Three outcomes: a scope that parses gives its whitelist; free text such as "只用于周报" gives an
  // empty list, which restricts nothing; text that begins as JSON but does not parse, such as
  // ["send_message", gives the error itself.
  auto tools = connector::ParseAgentConnectorScope(binding.scope);
  if (tools) return tools;
  log::Warn(
      "connector visibility: agent scope not parseable as tool whitelist, binding-only filter",
      {{"agent_id", binding.agent_id},
       {"connector_id", binding.connector_id},
       {"error", tools.error()}});
  if (connector::BeginsAsJson(binding.scope)) return tools;
  return connector::ToolList{};
}

}  // namespace

// Takes the part of the id after its last dash, cut to 12 bytes: "conn-1a2b3c4d" with
// "send_message" becomes "connector_1a2b3c4d_send_message". Registering, listing and unregistering
// all build names here, so they must keep agreeing on it.
std::string ConnectorToolName(std::string_view connector_id, std::string_view tool) {
  return fmt::format("connector_{}_{}", CutBytes(Split(connector_id, "-").back(), kShortIDBytes),
                     tool);
}

ConnectorBridge::ConnectorBridge(db::Database db, connector::Registry& registry,
                                 llm::ToolRegistry& shared_tools, ConnectorAuditFlow& reviews)
    : db_(std::move(db)), registry_(registry), shared_tools_(shared_tools), reviews_(reviews) {}

Result<agent::ConnectorTools> ConnectorBridge::ResolveAgentTools(const Context& ctx,
                                                                 std::string_view agent_id,
                                                                 std::string_view project_id) {
  const std::string id = Trim(agent_id);
  const std::string project = llm::NamedProject(project_id);
  agent::ConnectorTools tools;
  // A run without an agent or a named project simply has no connector tools; that is not an error.
  if (id.empty() || project.empty()) return tools;

  // Comes before the bindings are read, because bindings are found by agent id alone and say
  // nothing of the project.
  TRY(RequireAgentInProject(ctx, id, project));
  const auto bindings = TRY(db_.From<model::AgentConnector>(ctx).Where("agent_id = ?", id).Find(),
                            "query agent_connectors for {}", id);
  for (const auto& binding : bindings) AddVisibleTools(binding, tools);
  if (!tools.definitions.empty()) {
    log::Debug(
        "connector tools resolved for this round (N2b dynamic injection)",
        {{"agent_id", id}, {"project_id", project}, {"connector_tools", tools.definitions.size()}});
  }
  return tools;
}

Result<void> ConnectorBridge::RequireAgentInProject(const Context& ctx, const std::string& agent_id,
                                                    const std::string& project_id) const {
  // FirstOrNone keeps a missing agent apart from a failed query, so that each gets its own
  // message.
  const auto row = TRY(db_.From<model::Agent>(ctx).Where("agent_id = ?", agent_id).FirstOrNone(),
                       "query agent {}", agent_id);
  if (!row) return Errorf("agent {} 记录不存在，无法校验项目归属，本轮不注入连接器工具", agent_id);
  if (Trim(row->project_id) == project_id) return {};
  return Errorf("agent {} 归属项目 {} ≠ 运行项目 {}，拒绝跨项目注入连接器工具", agent_id,
                row->project_id, project_id);
}

void ConnectorBridge::AddVisibleTools(const model::AgentConnector& binding,
                                      agent::ConnectorTools& tools) {
  const auto live = registry_.GetActive(binding.connector_id);
  // A connector that is not active is left out quietly, and the agent's other bindings still
  // count.
  if (!live) return;
  // A failed parse is not handled here but travels inside auth, where CheckAgentAuthorization
  // turns it into a refusal of the connector's tools.
  const connector::AgentConnectorAuth auth{.allowed_tools = VisibleToolList(binding)};
  const auto permission = connector::BuildConnectorPermission(*live->row, live->rate_limit);
  for (const ToolDefinition& tool : live->instance->Tools()) {
    // Both checks must pass: the first asks what the connector itself permits, the second what
    // this agent's binding allows.
    if (!connector::CheckToolPermission(tool.name, permission).allowed) continue;
    if (!connector::CheckAgentAuthorization(auth, tool.name).allowed) continue;
    const std::string name = ConnectorToolName(binding.connector_id, tool.name);
    tools.definitions.push_back(
        {.function = {
             .name = name,
             .description = fmt::format("[连接器 {}] {}", live->row->name, tool.description),
             .parameters = tool.parameters}});
    // The key must equal the name in the definition, since that name is what the model sends back
    // when it calls the tool.
    tools.handlers[name] = BuildHandler(binding.connector_id, tool.name);
  }
}

llm::ToolHandler ConnectorBridge::BuildHandler(std::string connector_id, std::string tool) {
  // The handler owns its two strings but holds a bare pointer to the bridge, so the bridge must
  // outlive it. It carries no scope or permission from the time it was built, which leaves the
  // registry to judge each call by the binding as it is then.
  return [this, connector_id = std::move(connector_id), tool = std::move(tool)](
             const Context& ctx, std::string_view arguments) -> Result<std::string> {
    const Json params =
        TRY(llm::ParseToolCallArguments(arguments), "connector tool {}: parse arguments", tool);
    // An agent that only the arguments name is recorded, but not believed.
    const std::string running = llm::RunScopeFrom(ctx).agent_id;
    // With "_agent_id" set to "li" and no running agent, the call is recorded for "li" with
    // via_agent_call false. When the context names "wang", "wang" is used and the argument does
    // not count.
    return Call(ctx, {.connector_id = connector_id,
                      .tool = tool,
                      .agent_id = FirstNonEmpty({running, params["_agent_id"].String()}),
                      .params = params,
                      .via_agent_call = !running.empty()});
  };
}

Result<std::string> ConnectorBridge::Call(const Context& ctx, const ExecuteRequest& call) {
  const std::string subject = fmt::format("connector {} tool {}", call.connector_id, call.tool);
  const auto result = TRY(registry_.Execute(ctx, call), "{}", subject);
  if (result.done()) return result.output.Sorted().Encode();
  // A held write returns as a normal result even when its submission failed; the model learns the
  // difference from need_review.
  if (result.pending_review()) return SubmitForReview(ctx, call, result.audit_id).Encode();
  if (result.failed()) return Errorf("{} failed: {}", subject, result.error);
  return Errorf("{}: 未知结果状态 {}（契约仅 done/pending_review/failed），按未成功处理", subject,
                Quote(result.status));
}

// A failure is an answer rather than an error, so that the model reads that it must not retry.
Json ConnectorBridge::SubmitForReview(const Context& ctx, const ExecuteRequest& call,
                                      uint64_t audit_id) {
  std::string reason = "注册中心未返回审计单 ID";
  // Without an audit id there is no row to review or to mark, so both steps are skipped and the
  // first reason stands.
  if (audit_id != 0) {
    const auto node_id = reviews_.SubmitAuditForReview(ctx, audit_id, call);
    if (node_id) {
      return {{"audit_id", audit_id},
              {"message", "写操作已提交人工审核，等待批准后执行"},
              {"need_review", true},
              {"review_node_id", *node_id}};
    }
    reason = fmt::format("审批待办创建失败：{}", node_id.error());
    // Notes on the audit row why no reviewer was asked. If that fails as well, it is only logged,
    // and the model still gets the answer below.
    log::ErrorIfFailed(registry_.audit().MarkAuditReviewSubmitFailed(ctx, audit_id, reason),
                       "connector write: 审计单送审失败注记也没写上，取证不变量需人工对账",
                       {{"audit_id", audit_id}});
  }
  log::Error("connector write: 人工审批节点创建失败，操作未入待办队列：" + reason,
             {{"connector_id", call.connector_id},
              {"tool", call.tool},
              {"agent_id", call.agent_id},
              {"audit_id", audit_id}});
  return {
      {"audit_id", audit_id},
      {"error", reason + "，写操作未提交人工队列，请勿重试相同动作，请联系项目所有者检查待办装配"},
      {"need_review", false}};
}

Result<void> ConnectorBridge::RegisterConnectorTools(const std::string& connector_id) {
  const auto instance = registry_.GetInstance(connector_id);
  if (!instance) return Errorf("connector {} not found in registry", connector_id);
  for (const ToolDefinition& tool : instance->Tools()) {
    const std::string name = ConnectorToolName(connector_id, tool.name);
    shared_tools_.Register(name, tool.description, tool.parameters,
                           BuildHandler(connector_id, tool.name));
    log::Debug("connector tool registered to LLM ToolRegistry", {{"connector_id", connector_id},
                                                                 {"tool_name", tool.name},
                                                                 {"registered_as", name},
                                                                 {"direction", tool.direction}});
  }
  if (!instance->Tools().empty()) {
    log::Info("connector tools bridged to ToolRegistry",
              {{"connector_id", connector_id}, {"tools_count", instance->Tools().size()}});
  }
  return {};
}

Result<void> ConnectorBridge::RegisterAllConnectorTools(const Context& ctx) {
  const auto rows = TRY(registry_.List(ctx), "list connectors");
  for (const model::Connector& row : rows) {
    // One connector that cannot be bridged is logged and the rest go on; only a failure to list
    // the connectors fails the whole call.
    log::WarnIfFailed(RegisterConnectorTools(row.connector_id), "failed to bridge connector tools",
                      {{"connector_id", row.connector_id}});
  }
  return {};
}

// The names come from the live instance, so this must run while the registry still holds the
// connector. Afterwards the list is empty and nothing is removed.
void ConnectorBridge::UnregisterConnectorTools(std::string_view connector_id) {
  for (const std::string& name : ListConnectorTools(connector_id)) shared_tools_.Unregister(name);
}

std::vector<std::string> ConnectorBridge::ListConnectorTools(std::string_view connector_id) const {
  std::vector<std::string> names;
  if (const auto instance = registry_.GetInstance(connector_id)) {
    for (const auto& tool : instance->Tools())
      names.push_back(ConnectorToolName(connector_id, tool.name));
  }
  return names;
}

}  // namespace loom::corvane::tools
