/*
 * Takes heartbeats, token bills and governance findings from engines, and a heartbeat entered
 * through the admin routes. Engine handlers learn project and instance from the request's context,
 * where the signature check has put them, and pass them to the service beside the body. The admin
 * route has no such signature, so its body has to name the instance.
 */
#include "platform/handler/report/report_handler.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "platform/middleware/hmac_auth.h"

namespace loom::platform::handler {
namespace {

struct GovernanceReportRequest {
  std::vector<service::GovernanceReportItem> items;
};
JSON_FIELDS(GovernanceReportRequest, items);

// Extends the stored heartbeat with the time as it was written, so that a malformed time does not
// fail the whole body.
struct HeartbeatReport : model::InstanceHeartbeat {
  std::string reported_at_text;  // What is no time counts as absent.

  model::InstanceHeartbeat ToModel() const {
    model::InstanceHeartbeat sample = *this;
    // A blank status is entered as healthy.
    sample.status = FirstNonEmpty({status, model::Health::kHealthy});
    sample.reported_at = Time::ParseRfc3339(reported_at_text).value_or(Time());
    return sample;
  }
};
// The key "reported_at" is bound to the text and not to the inherited time, which ToModel fills
// in.
JSON_FIELDS(HeartbeatReport, instance_id, project_id, status, cpu_percent, mem_percent,
            disk_percent, latency_ms, JSON_KEY(reported_at_text, "reported_at"));

}  // namespace

void ReportHandler::BindRoutes(const RouteGroups& groups) const {
  const auto routes = groups.reports.Group("", this);
  routes.Post("/heartbeat", &ReportHandler::ReportHeartbeat);
  routes.Post("/billing/report", &ReportHandler::ReportTokenBilling);
  routes.Post("/governance/report", &ReportHandler::ReportGovernance);
  groups.admin.Group("/instances", this).Post("/heartbeat", &ReportHandler::EnterHeartbeat);
}

Result<Reply> ReportHandler::ReportHeartbeat(Request& request) const {
  // Relies on the middleware having run for this route group, so these handlers must not be bound
  // elsewhere.
  const auto [project, instance] = middleware::ReporterOf(request.context());
  const auto beat = TRY(request.Bind<protocol::HeartbeatPayload>());
  return Ok(TRY(heartbeats_.ReportEngineHeartbeat(request.context(), project, instance, beat)));
}

Result<Reply> ReportHandler::ReportTokenBilling(Request& request) const {
  using Body = protocol::PlatformReportRequest;
  const auto [project, instance] = middleware::ReporterOf(request.context());
  auto report = TRY(request.Bind<Body>(Required(&Body::report_id)));
  // Overwrites what the body says, so a report signed for project 1 that names 999 is billed to
  // project 1.
  report.project_id = project;
  return Ok(TRY(billing_.SettleTokenReport(request.context(), report, instance)));
}

Result<Reply> ReportHandler::ReportGovernance(Request& request) const {
  const auto [project, instance] = middleware::ReporterOf(request.context());
  auto body = TRY(request.Bind<GovernanceReportRequest>());
  return Ok(TRY(
      governance_.RecordGovernance(request.context(), project, instance, std::move(body.items))));
}

Result<Reply> ReportHandler::EnterHeartbeat(Request& request) const {
  const auto body = TRY(request.Bind<HeartbeatReport>(Required(&HeartbeatReport::instance_id)));
  // Checked against the column's width before saving, so that a long status is answered as a bad
  // request field.
  TRY(db::CheckTextLength(model::InstanceHeartbeat::Table(), "status", body.status));
  return Ok(TRY(heartbeats_.ReportHeartbeat(request.context(), body.ToModel())));
}

}  // namespace loom::platform::handler
