#include "corvane/handler/optimization/optimization_handler.h"

#include "base/core/text.h"
#include "base/db/listed_rows.h"
#include "base/db/stored_form.h"
#include "base/http/stream.h"
#include "corvane/model/optimization.h"

namespace loom::corvane::handler {
namespace {

using agent::OptimizationReports, agent::OptimizationTargetType;

struct CheckRequest {
  std::string target_id;
  std::string target_type;
};
JSON_FIELDS(CheckRequest, target_id, target_type);

struct ApplyRequest {
  std::optional<int64_t> suggestion_index;
  std::string applied_by;  // Only for a request that names no operator itself.
};
JSON_FIELDS(ApplyRequest, suggestion_index, applied_by);

struct FeedbackRequest {
  std::string feedback;
  bool is_effective = false;
};
JSON_FIELDS(FeedbackRequest, feedback, is_effective);

}  // namespace

void OptimizationHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/optimization", this);
  routes.Get("/settings", &OptimizationHandler::GetSettings);
  routes.Put("/settings", &OptimizationHandler::UpdateSettings);
  routes.Post("/deep/trigger", &OptimizationHandler::TriggerDeep);
  routes.Get("/deep/status", &OptimizationHandler::GetDeepStatus);
  routes.Post("/regular/check", &OptimizationHandler::CheckRegular);
  routes.Get("/reports", &OptimizationHandler::ListReports);
  routes.Get("/reports/:report_id", &OptimizationHandler::GetReport);
  routes.Post("/reports/:report_id/apply", &OptimizationHandler::ApplySuggestion);
  routes.Post("/reports/:report_id/feedback", &OptimizationHandler::SubmitFeedback);
  routes.Get("/stats/summary", &OptimizationHandler::GetGlobalStats);
  routes.Get("/stats/skills/:skill_id", &OptimizationHandler::GetSkillStats);
  routes.Get("/stats/:agent_id", &OptimizationHandler::GetAgentStats);
}

Result<Reply> OptimizationHandler::GetSettings(Request&) {
  return Ok(manager_.settings().GetSettings());
}

Result<Reply> OptimizationHandler::UpdateSettings(Request& request) {
  auto settings = TRY(request.Bind<model::OptimizationSettings>());
  request.ReleaseBody();
  auto saved = TRY(manager_.settings().SaveSettings(request.context(), std::move(settings)));
  Json data(saved);
  saved = model::OptimizationSettings();  // Held once more, as the answer.
  return OkWithMsg("配置已保存", std::move(data));
}

Result<Reply> OptimizationHandler::TriggerDeep(Request& request) {
  return Ok(TRY(
      manager_.TriggerDeepOptimization(request.context(), agent::OptimizationTrigger::kManual)));
}

Result<Reply> OptimizationHandler::GetDeepStatus(Request&) {
  return Ok({{"running", manager_.running()}, {"optimizing", manager_.IsOptimizing()}});
}

Result<Reply> OptimizationHandler::CheckRegular(Request& request) {
  const auto body = TRY(
      request.Bind<CheckRequest>(Required(&CheckRequest::target_id, &CheckRequest::target_type)));
  request.ReleaseBody();
  if (!IsOneOf(body.target_type,
               {OptimizationTargetType::kAgent, OptimizationTargetType::kSkill})) {
    return AppError(kErrInternal, "target_type 必须是 agent 或 skill");
  }
  TRY(db::CheckTextLength(model::OptimizationReport::Table(), "target_id", body.target_id));
  return Ok(TRY(
      manager_.TriggerRegularOptimization(request.context(), body.target_id, body.target_type)));
}

Result<Reply> OptimizationHandler::ListReports(Request& request) {
  const int64_t page = request.PositiveQuery("page", 1);
  int64_t per_page = request.PositiveQuery("per_page", OptimizationReports::kDefaultPerPage);
  if (per_page > OptimizationReports::kMaxPerPage) per_page = OptimizationReports::kDefaultPerPage;
  const agent::OptimizationReportFilter filter{.level = request.Query("level"),
                                               .target_type = request.Query("target_type"),
                                               .target_id = request.Query("target_id")};
  const auto& reports = manager_.reports();
  const auto found = TRY(reports.ListReportIDs(request.context(), filter, page, per_page));
  // A report may carry long texts, so the page is read a batch at a time as it is sent.
  http::PageStream answer(request, found.total, page, per_page);
  db::ListedRows<model::OptimizationReport, std::string> listed(
      reports.Reports(request.context()), found.list, "report_id",
      &model::OptimizationReport::report_id);
  return answer.AddEach(found.list, [&](const std::string& id) { return listed.Read(id); });
}

Result<Reply> OptimizationHandler::GetReport(Request& request) {
  return Ok(TRY(manager_.reports().GetReport(request.context(), request.Param("report_id"))));
}

Result<Reply> OptimizationHandler::ApplySuggestion(Request& request) {
  const auto body = TRY(request.Bind<ApplyRequest>(Required(&ApplyRequest::suggestion_index)));
  request.ReleaseBody();
  const auto applied_by = FirstNonEmpty({RequestOperator(request), body.applied_by, "user"});
  TRY(manager_.reports().ApplySuggestion(request.context(), request.Param("report_id"),
                                         *body.suggestion_index, applied_by));
  return OkWithMsg("建议已应用");
}

Result<Reply> OptimizationHandler::SubmitFeedback(Request& request) {
  const auto body = TRY(request.Bind<FeedbackRequest>());
  request.ReleaseBody();
  TRY(manager_.reports().SubmitFeedback(request.context(), request.Param("report_id"),
                                        body.feedback, body.is_effective));
  return OkWithMsg("反馈已提交");
}

Result<Reply> OptimizationHandler::GetAgentStats(Request& request) {
  return Ok(TRY(manager_.GetStatsForAgent(request.context(), request.Param("agent_id"))));
}

Result<Reply> OptimizationHandler::GetSkillStats(Request& request) {
  return Ok(TRY(manager_.GetStatsForSkill(request.context(), request.Param("skill_id"))));
}

Result<Reply> OptimizationHandler::GetGlobalStats(Request& request) {
  return Ok(manager_.GetGlobalStats(request.context()));
}

}  // namespace loom::corvane::handler
