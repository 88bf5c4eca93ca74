#pragma once

#include <string>

#include "base/task/task_group.h"
#include "corvane/autoops/accounting/audit/auditor.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

// Starts audits, which run on after the answer, and lists what they left.
class AuditHandler {
 public:
  explicit AuditHandler(const autoops::Auditor& auditor) : auditor_(auditor) {}

  void BindRoutes(const RouteGroups& groups);

  // Ends the audits that still run.
  void Stop() { audits_.Stop(); }

 private:
  using Audit = decltype(&autoops::Auditor::RunInternalAudit);

  Result<Reply> TriggerAudit(Request& request);
  Result<Reply> TriggerRedteam(Request& request);
  Result<Reply> ListAuditReports(Request& request);
  Result<Reply> GetRiskRegistry(Request& request);

  // The outcome is only logged, under `name`.
  Result<Reply> Trigger(Request& request, Audit audit, const std::string& name);

  const autoops::Auditor& auditor_;
  TaskGroup audits_{"audits"};
};

}  // namespace loom::corvane::handler
