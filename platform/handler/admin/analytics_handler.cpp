/*
 * Answers the admin console's requests for usage figures, budget checks, prompt logs and
 * governance reports. BindRoutes ties paths to methods; a method turns query, path or body into
 * typed arguments, calls the analytics or the audit service and wraps the outcome as a reply.
 * Methods that return Result<Reply> pass a service's error on through TRY, while those that return
 * a plain Reply have no error path. Nothing is kept here between requests.
 */
#include "platform/handler/admin/analytics_handler.h"

#include "base/core/number.h"
#include "base/db/stored_form.h"
#include "platform/handler/admin/page.h"

namespace loom::platform::handler {
namespace {

// Stands in when the query has no tolerance or one that is not a number.
constexpr double kDefaultDriftTolerance = 0.01;
// Only the prompt list asks for this page size; the governance list goes by the default of
// PagingOf.
constexpr int64_t kPromptsPerPage = 50;

// The fields of the record that a client may set.
struct PromptAuditRequest : model::PromptAuditLog {};
// A field that clients should be able to set has to be added to this list as well as to the
// record.
JSON_FIELDS(PromptAuditRequest, user_id, company_id, project_id, agent_id, task_id, model, role,
            content, tokens);

// An absent and an unreadable number both give 0, so "?user_id=abc" filters just as if no user_id
// had been sent, and the request does not fail.
uint64_t IDFilter(const Request& request, std::string_view name) {
  return ParseUint(request.Query(name)).value_or(0);
}

}  // namespace

void AnalyticsHandler::BindRoutes(const RouteGroups& groups) const {
  // The prefix is empty, so the paths below hang directly on the admin group.
  const auto routes = groups.admin.Group("", this);
  routes.Get("/dashboard", &AnalyticsHandler::GetDashboard);
  routes.Get("/tokens/overview", &AnalyticsHandler::TokenOverview);
  routes.Get("/tokens/stats", &AnalyticsHandler::TokenStats);
  routes.Get("/billing/budget-drift", &AnalyticsHandler::BudgetDrift);
  routes.Get("/prompts", &AnalyticsHandler::ListPromptAudits);
  routes.Post("/prompts", &AnalyticsHandler::AppendPromptAudit);
  routes.Get("/governance/audits", &AnalyticsHandler::ListGovernanceAudits);
  routes.Get("/governance/audits/:id", &AnalyticsHandler::GetGovernanceAudit);
  routes.Get("/governance/overview", &AnalyticsHandler::GetGovernanceOverview);
}

Reply AnalyticsHandler::GetDashboard(Request& request) const {
  // The analytics service does not know the hub; the number of connected clients is read here, at
  // the moment of the request, and handed in.
  return Ok(analytics_.GetGlobalDashboard(request.context(), hub_.ClientCount()));
}

Reply AnalyticsHandler::TokenOverview(Request& request) const {
  return Ok(analytics_.TokenOverview(request.context(), TimeRangeOf(request)));
}

Result<Reply> AnalyticsHandler::TokenStats(Request& request) const {
  // Only an absent "dim" selects "model". With "?dim=" the key is present, so the empty text goes
  // on to the service, which may refuse it.
  const std::string dimension = request.query().Has("dim") ? request.Query("dim") : "model";
  return Ok(TRY(analytics_.TokenStatsByDim(request.context(), dimension, TimeRangeOf(request),
                                           request.IntQuery("limit", 0))));
}

Result<Reply> AnalyticsHandler::BudgetDrift(Request& request) const {
  const double tolerance = ParseFloat(request.Query("tolerance")).value_or(kDefaultDriftTolerance);
  const auto items = TRY(analytics_.BudgetDrift(request.context(), tolerance));
  // The tolerance sent back is the one that was applied: "?tolerance=0.05" shows 0.05, and
  // "?tolerance=x" shows 0.01.
  return Ok({{"tolerance", tolerance}, {"items", items}, {"count", items.size()}});
}

Result<Reply> AnalyticsHandler::ListPromptAudits(Request& request) const {
  const service::PromptAuditFilter filter{.keyword = request.Query("keyword"),
                                          .user_id = IDFilter(request, "user_id"),
                                          .project_id = IDFilter(request, "project_id"),
                                          .model = request.Query("model"),
                                          .period = TimeRangeOf(request)};
  const Paging paging = PagingOf(request, kPromptsPerPage);
  // The same paging serves the query and the answer, so both speak of one page.
  return RequestedPage(TRY(audits_.ListPromptAuditLogs(request.context(), filter, paging)), paging);
}

Result<Reply> AnalyticsHandler::AppendPromptAudit(Request& request) const {
  using Body = PromptAuditRequest;
  auto body = TRY(request.Bind<Body>(Required(&Body::user_id, &Body::content)));
  // A text too long for its column is refused before the record is copied on to the row.
  for (const auto& [column, text] : {std::pair{"agent_id", &body.agent_id},
                                     {"task_id", &body.task_id},
                                     {"model", &body.model},
                                     {"role", &body.role}}) {
    // The first text that is too long ends the request, in the order agent_id, task_id, model,
    // role; the error then concerns that column alone.
    TRY(db::CheckTextLength(model::PromptAuditLog::Table(), column, *text));
  }
  // The body is given up here, so nothing may read it afterwards.
  return Ok(TRY(audits_.AppendPromptAuditLog(request.context(), std::move(body))));
}

Result<Reply> AnalyticsHandler::ListGovernanceAudits(Request& request) const {
  // The texts for type and severity go on as they came, without a check here.
  const service::GovernanceAuditFilter filter{.project_id = IDFilter(request, "project_id"),
                                              .report_type = request.Query("report_type"),
                                              .severity = request.Query("severity"),
                                              .period = TimeRangeOf(request)};
  const Paging paging = PagingOf(request);
  return RequestedPage(TRY(audits_.ListGovernanceAudits(request.context(), filter, paging)),
                       paging);
}

Result<Reply> AnalyticsHandler::GetGovernanceAudit(Request& request) const {
  const uint64_t report = TRY(PathID(request, "id", "报告"));
  return Ok(TRY(audits_.GetGovernanceAudit(request.context(), report)));
}

Reply AnalyticsHandler::GetGovernanceOverview(Request& request) const {
  return Ok(audits_.GetGovernanceOverview(request.context()));
}

}  // namespace loom::platform::handler
