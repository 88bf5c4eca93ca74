#pragma once

#include <string>

#include "corvane/autoops/governance/human/approvers.h"
#include "corvane/model/human_task_node.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::autoops {

// The final word on a node.
struct NodeDecision {
  bool approved = false;
  std::string operator_name;
  std::string comment;
};

// Carries a stored decision over to the record that its node guarded. A failure is logged and
// announced, but never reopens the node: that would allow a second approval.
class NodeLinkage {
 public:
  explicit NodeLinkage(notify::NotificationSender& notifier) : notifier_(notifier) {}

  void SetConnectorAuditApprover(ConnectorAuditApprover& approver) { connector_audit_ = &approver; }
  void SetPaperOrderApprover(PaperOrderApprover& approver) { paper_order_ = &approver; }

  void Dispatch(const Context& ctx, const model::HumanTaskNode& node,
                const NodeDecision& decision) const;

 private:
  void DispatchPaperOrder(const Context& ctx, const model::HumanTaskNode& node,
                          const NodeDecision& decision, std::string_view order_uid) const;
  Result<void> DecidePaperOrder(const Context& ctx, std::string_view project_id,
                                const NodeDecision& decision, std::string_view order_uid) const;
  void DispatchConnectorAudit(const Context& ctx, const model::HumanTaskNode& node,
                              const NodeDecision& decision, uint64_t audit_id) const;
  void AnnounceFailure(const Context& ctx, const model::HumanTaskNode& node,
                       std::string_view content) const;

  notify::NotificationSender& notifier_;
  ConnectorAuditApprover* connector_audit_ = nullptr;
  PaperOrderApprover* paper_order_ = nullptr;
};

}  // namespace loom::corvane::autoops
