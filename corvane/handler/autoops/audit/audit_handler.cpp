#include "corvane/handler/autoops/audit/audit_handler.h"

#include "base/log/log.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {

void AuditHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Post("/audit", &AuditHandler::TriggerAudit);
  routes.Post("/audit/redteam", &AuditHandler::TriggerRedteam);
  routes.Get("/audit/reports", &AuditHandler::ListAuditReports);
  routes.Get("/risk-registry", &AuditHandler::GetRiskRegistry);
}

Result<Reply> AuditHandler::TriggerAudit(Request& request) {
  return Trigger(request, &autoops::Auditor::RunInternalAudit, "internal audit");
}

Result<Reply> AuditHandler::TriggerRedteam(Request& request) {
  return Trigger(request, &autoops::Auditor::RunRedTeam, "redteam audit");
}

// The paging is repeated but cuts nothing.
Result<Reply> AuditHandler::ListAuditReports(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto reports =
      TRY(auditor_.ListAuditReports(request.context(), project, request.Query("type")));
  return Page(db::Paged{reports, std::ssize(reports)}, ReadPaging(request));
}

Result<Reply> AuditHandler::GetRiskRegistry(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto risks = auditor_.GetRiskItems(request.context(), project,
                                           request.QueryOr("status", model::RiskStatus::kOpen));
  // A risk may carry long texts, so the list is sent one risk at a time.
  const auto ids = TRY(risks.Pluck<uint64_t>("id"), "查询风险登记册失败");
  auto answer = http::PageStream::Counted(request);
  return TRY(AddListedRows(answer, risks, ids), "查询风险登记册失败");
}

Result<Reply> AuditHandler::Trigger(Request& request, Audit audit, const std::string& name) {
  const auto project = TRY(MustProjectID(request));
  const bool started = audits_.Spawn(request.context(), [=, this](const Context& ctx) {
    const auto report = (auditor_.*audit)(ctx, project);
    if (!log::ErrorIfFailed(report, name + " failed", {{"project_id", project}})) return;
    log::Info(name + " completed", {{"report_id", report->id}, {"project_id", project}});
  });
  if (!started) return Fail(kErrInternal);
  return Ok({{"status", "running"}});
}

}  // namespace loom::corvane::handler
