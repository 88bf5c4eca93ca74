// What carries a node's decision over to the record that the node guarded. Each is called once per
// final decision, on a background task.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::corvane::autoops {

class ConnectorAuditApprover {
 public:
  virtual ~ConnectorAuditApprover() = default;

  // Releases and executes the write call that is held under the audit record.
  virtual Result<void> ApproveConnectorAudit(const Context& ctx, uint64_t audit_id,
                                             std::string_view operator_name,
                                             std::string_view note) = 0;
  // Closes the audit record, never to execute.
  virtual Result<void> RejectConnectorAudit(const Context& ctx, uint64_t audit_id,
                                            std::string_view operator_name,
                                            std::string_view note) = 0;
};

class PaperOrderApprover {
 public:
  virtual ~PaperOrderApprover() = default;

  // Approves the order and fills it.
  virtual Result<void> ApprovePaperOrder(const Context& ctx, std::string_view project_id,
                                         std::string_view order_uid, std::string_view operator_name,
                                         std::string_view comment) = 0;
  virtual Result<void> RejectPaperOrder(const Context& ctx, std::string_view project_id,
                                        std::string_view order_uid, std::string_view operator_name,
                                        std::string_view comment) = 0;
};

}  // namespace loom::corvane::autoops
