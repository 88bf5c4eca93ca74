#pragma once

#include <cstdint>
#include <string>

#include "corvane/autoops/governance/human/approvers.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/connector/registry.h"

namespace loom::corvane::tools {

// Puts a write that the registry holds before a person, as an approval node, and carries the
// decision back, so that the node and the audit row end together. Thread-safe.
class ConnectorAuditFlow final : public autoops::ConnectorAuditApprover {
 public:
  ConnectorAuditFlow(autoops::HumanNodeCreator& nodes, connector::Registry& registry)
      : nodes_(nodes), registry_(registry) {}

  // Gives the node's id. The project, the task and the round are those of the context's run.
  Result<uint64_t> SubmitAuditForReview(const Context& ctx, uint64_t audit_id,
                                        const connector::ExecuteRequest& call);

  // Succeeds only when the connector confirms the write.
  Result<void> ApproveConnectorAudit(const Context& ctx, uint64_t audit_id,
                                     std::string_view operator_name,
                                     std::string_view note) override;
  Result<void> RejectConnectorAudit(const Context& ctx, uint64_t audit_id,
                                    std::string_view operator_name, std::string_view note) override;

 private:
  std::string ReviewText(const Context& ctx, uint64_t audit_id,
                         const connector::ExecuteRequest& call);

  autoops::HumanNodeCreator& nodes_;
  connector::Registry& registry_;
};

}  // namespace loom::corvane::tools
