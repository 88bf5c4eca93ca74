/*
 * Passes a decision already made on a human task node to the record named in the node's `raci`
 * text: a paper order, found by its key, or a connector audit, found by its id. Both paths run
 * alike: the approver is called, LogOutcome writes the result, and a failure also goes out through
 * AnnounceFailure. Dispatch returns nothing, so a failure shows in the log and the notice, not at
 * the caller. The approvers are set after construction, and the two paths treat a missing one
 * differently.
 */
#include "corvane/autoops/governance/human/linkage.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/human/node_notice.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/autoops/governance/human/raci.h"

namespace loom::corvane::autoops {
namespace {

std::string_view Word(const NodeDecision& decision) { return decision.approved ? "批准" : "拒绝"; }

void LogOutcome(const Result<void>& outcome, const model::HumanTaskNode& node,
                const NodeDecision& decision, const log::Field& record, std::string_view success,
                std::string_view failure) {
  // These fields are common to both outcomes. The error is added after the success return, because
  // a result that succeeded has no error to read.
  std::vector<log::Field> fields = {{"node_id", node.id},
                                    record,
                                    {"operator", decision.operator_name},
                                    {"action", Word(decision)}};
  if (outcome) return log::Write(log::Level::kInfo, success, fields);
  fields.emplace_back("error", outcome.error());
  log::Write(log::Level::kError, failure, fields);
}

}  // namespace

// A node whose reference type is empty or unknown guards no record handled here, so the call ends
// without a log line or a notice.
void NodeLinkage::Dispatch(const Context& ctx, const model::HumanTaskNode& node,
                           const NodeDecision& decision) const {
  const NodeRef ref = Raci::ParseRef(node.raci);
  if (ref.type == NodeRefType::kPaperOrder) {
    // Trimmed first, so a key of nothing but spaces arrives as empty and is refused by
    // DecidePaperOrder instead of being looked up.
    DispatchPaperOrder(ctx, node, decision, Trim(ref.key));
  } else if (ref.type == NodeRefType::kConnectorAudit) {
    DispatchConnectorAudit(ctx, node, decision, ref.id);
  }
}

void NodeLinkage::DispatchPaperOrder(const Context& ctx, const model::HumanTaskNode& node,
                                     const NodeDecision& decision,
                                     std::string_view order_uid) const {
  const auto outcome = DecidePaperOrder(ctx, node.project_id, decision, order_uid);
  LogOutcome(outcome, node, decision, {"order_uid", order_uid},
             "模拟盘单据终态已随人工节点联动（批准腿含成交，成交价取单据 Prob，零新增出网）",
             "模拟盘单据终态联动失败：节点已终结但单据未收口（保持节点终态、不重开，见 D1）");
  if (outcome) return;
  AnnounceFailure(ctx, node,
                  fmt::format("人工节点 #{} 已{}，但模拟盘单据 {} 收口失败：{}。"
                              "节点不会重开（防二次批准），请到模拟盘台账核对该单最终状态；"
                              "批准腿的失败意味着单据可能停在 approved 而未成交。",
                              node.id, Word(decision), Quote(order_uid), outcome.error()));
}

Result<void> NodeLinkage::DecidePaperOrder(const Context& ctx, std::string_view project_id,
                                           const NodeDecision& decision,
                                           std::string_view order_uid) const {
  // A missing approver is returned as an error, so it takes the same path as a failed decision:
  // logged, then announced to the node's channels.
  if (paper_order_ == nullptr) {
    return Error("模拟盘联动实现未注入（SetPaperOrderApprover 未装配，查 cmd/server/main 装配段）");
  }
  if (order_uid.empty()) {
    return Error(
        "节点标了 _ref_type=paper_order 却取不到 _ref_key（order_uid）⇒ 不知为哪张单把关，拒绝盲动");
  }
  // The names bind by position, so they depend on the order of the fields in NodeDecision. A new
  // or moved field there must be matched here and in DispatchConnectorAudit.
  const auto& [approved, operator_name, comment] = decision;
  return approved
             ? paper_order_->ApprovePaperOrder(ctx, project_id, order_uid, operator_name, comment)
             : paper_order_->RejectPaperOrder(ctx, project_id, order_uid, operator_name, comment);
}

void NodeLinkage::DispatchConnectorAudit(const Context& ctx, const model::HumanTaskNode& node,
                                         const NodeDecision& decision, uint64_t audit_id) const {
  // Unlike a paper order, an audit without an approver or with id 0 is passed over silently. Id 0
  // is also what a `raci` text without a reference id gives.
  if (connector_audit_ == nullptr || audit_id == 0) return;
  const auto& [approved, operator_name, comment] = decision;
  const auto outcome =
      approved ? connector_audit_->ApproveConnectorAudit(ctx, audit_id, operator_name, comment)
               : connector_audit_->RejectConnectorAudit(ctx, audit_id, operator_name, comment);
  LogOutcome(outcome, node, decision, {"audit_id", audit_id}, "连接器写审批单终态已随人工节点联动",
             "连接器写审批单终态联动失败：节点已终结但审计单未收口（保持节点终态，不重开，见 D1）");
  if (outcome) return;
  AnnounceFailure(ctx, node,
                  fmt::format("人工节点 #{} 已{}，但关联连接器写审批单 #{} 收口失败：{}。"
                              "节点不会重开（防二次批准），请到连接器审计页核对该单最终状态。",
                              node.id, Word(decision), audit_id, outcome.error()));
}

void NodeLinkage::AnnounceFailure(const Context& ctx, const model::HumanTaskNode& node,
                                  std::string_view content) const {
  // The last step of a failed linkage: if the notice cannot be sent either, that is logged and
  // goes no further.
  log::WarnIfFailed(SendNodeNotice(ctx, notifier_, node, "审批联动失败", content), "发送通知失败",
                    {{"node_id", node.id}});
}

}  // namespace loom::corvane::autoops
