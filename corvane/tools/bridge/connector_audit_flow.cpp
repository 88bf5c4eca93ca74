/*
 * Ties an audit row of a held connector write to a human approval node. Submitting checks that the
 * row and the run's project are known, writes the text the reviewer will read, and creates a node
 * that points back at the row. A decision then comes in by the audit id alone: approval goes
 * through the registry, which runs the write, while rejection only goes to the audit store. The
 * class keeps no state of its own between these steps.
 */
#include "corvane/tools/bridge/connector_audit_flow.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/connector/redaction.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/autonomy_level.h"
#include "corvane/tools/bridge/resources.h"

namespace loom::corvane::tools {
namespace {

constexpr size_t kMaxSummaryBytes = 1200;
// Stands in the review text for a blank agent id as well as for round 0.
constexpr auto kUnattributed = "未归因";

}  // namespace

Result<uint64_t> ConnectorAuditFlow::SubmitAuditForReview(const Context& ctx, uint64_t audit_id,
                                                          const connector::ExecuteRequest& call) {
  if (audit_id == 0) {
    return Error("送审入参缺审计单 ID（审计单应由 connector.Registry.Execute 建，勿在此自建）");
  }
  const llm::RunScope run = llm::RunScopeFrom(ctx);
  // A project of nothing but spaces counts as missing too. The check comes before CreateNode, so
  // no node is made that belongs to no project.
  if (IsBlank(run.project_id)) {
    return Errorf("no_project_scope: 运行上下文无项目归属，拒绝创建连接器审批待办（审计单 {}）",
                  audit_id);
  }
  // ref_type and ref_id are the link back to the audit row; the decision on the node needs them to
  // find the held write.
  const autoops::CreateNodeRequest request{
      .project_id = Trim(run.project_id),
      .task_id = Trim(run.task_id),
      .node_type = autoops::NodeType::kAuthorization,
      .title = fmt::format("连接器写操作待批准：{}.{} #{}", call.connector_id, call.tool, audit_id),
      .description = ReviewText(ctx, audit_id, call),
      .action = call.tool,
      .raci = autoops::OwnerOrAdminApproves(),
      .autonomy_level = model::AutonomyLevel::kL2,
      .round_id = llm::RoundIDFromCtx(ctx),
      .ref_type = autoops::NodeRefType::kConnectorAudit,
      .ref_id = audit_id};
  const auto node = TRY(nodes_.CreateNode(ctx, request), "创建连接器审批待办节点失败");
  // CreateNode can succeed without leaving a node behind. Passing that on as success would leave
  // the write waiting for a decision that nobody is asked to make.
  if (!node || node->id == 0) {
    return Errorf(
        "人工节点未落成（CreateNode 返回空节点，L0 跳过或落库未回 ID），审计单 {} 不得视为已送审",
        audit_id);
  }
  log::Info("connector write: 审计单已挂进人工待办队列（FIX-019 N3）",
            {{"node_id", node->id},
             {"audit_id", audit_id},
             {"connector_id", call.connector_id},
             {"tool", call.tool},
             {"project_id", request.project_id},
             {"channel", node->channel}});
  return node->id;
}

std::string ConnectorAuditFlow::ReviewText(const Context& ctx, uint64_t audit_id,
                                           const connector::ExecuteRequest& call) {
  // The name is only for show, so a failed lookup or a blank name falls back to the bare connector
  // id and does not stop the submission.
  const auto row = registry_.GetMeta(ctx, call.connector_id);
  const std::string shown_name = row && !IsBlank(row->name)
                                     ? fmt::format("{}（{}）", row->name, call.connector_id)
                                     : call.connector_id;
  const uint64_t round = llm::RoundIDFromCtx(ctx);
  // Redaction works on the parsed JSON and so must come before encoding and cutting; text cut at
  // 1200 bytes may no longer parse.
  const std::string params = connector::RedactSensitive(call.params).Sorted().Encode();
  return Render(resources::kWriteReview,
                {{"connector", shown_name},
                 {"tool", call.tool},
                 {"audit_id", std::to_string(audit_id)},
                 {"agent", IsBlank(call.agent_id) ? kUnattributed : call.agent_id},
                 {"round", round == 0 ? kUnattributed : fmt::format("round:{}", round)},
                 {"params", CutBytes(params, kMaxSummaryBytes, "…（已截断）")}});
}

Result<void> ConnectorAuditFlow::ApproveConnectorAudit(const Context& ctx, uint64_t audit_id,
                                                       std::string_view operator_name,
                                                       std::string_view note) {
  if (audit_id == 0) return Error("audit id is zero");
  const auto result =
      TRY(registry_.ApproveAudit(ctx, audit_id, {std::string(operator_name), std::string(note)}));
  // An approval that was recorded but whose write did not finish is an error here, with the status
  // and, if the connector gave one, its reason.
  if (result.done()) return {};
  return Errorf("连接器审批执行未生效（audit_id={}, status={}）：{}", audit_id, result.status,
                FirstNonEmpty({result.error, "连接器未给出原因"}));
}

Result<void> ConnectorAuditFlow::RejectConnectorAudit(const Context& ctx, uint64_t audit_id,
                                                      std::string_view operator_name,
                                                      std::string_view note) {
  if (audit_id == 0) return Error("audit id is zero");
  return registry_.audit().RejectAudit(ctx, audit_id,
                                       {std::string(operator_name), std::string(note)});
}

}  // namespace loom::corvane::tools
