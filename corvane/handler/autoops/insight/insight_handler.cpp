#include "corvane/handler/autoops/insight/insight_handler.h"

#include "base/db/stored_form.h"
#include "corvane/handler/row_stream.h"
#include "corvane/llm/router.h"
#include "corvane/model/objective.h"

namespace loom::corvane::handler {

using autoops::ObjectiveUpsertRequest;

void InsightHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/objectives", &InsightHandler::ListObjectives);
  routes.Post("/objectives", &InsightHandler::UpsertObjective);
  routes.Get("/daily-report", &InsightHandler::GetDailyReport);
  routes.Get("/metrics", &InsightHandler::GetMetrics);
}

Result<Reply> InsightHandler::ListObjectives(Request& request) {
  const auto project = TRY(MustProjectID(request));
  // An objective may carry long texts, so the list is sent one objective at a time.
  const auto list = objectives_.ListObjectives(request.context(), project, request.Query("status"));
  return TRY(StreamCounted(request, list), "查询目标列表失败");
}

// Always creates: a new child counts as an update of the tree.
Result<Reply> InsightHandler::UpsertObjective(Request& request) {
  const auto project = TRY(MustProjectID(request));
  auto body = TRY_OR(request.Bind<ObjectiveUpsertRequest>(Required(&ObjectiveUpsertRequest::title)),
                     Fail(kErrValidation, error));
  request.ReleaseBody();
  TRY(db::CheckTextLength(model::Objective::Table(), "title", body.title));
  const bool child = body.parent_id != 0;
  auto objective = TRY(objectives_.CreateObjective(request.context(), project, std::move(body)));
  AppendChangeLog(db_, request,
                  {.entity_type = "objective",
                   .entity_id = std::to_string(objective.id),
                   .action = child ? "update" : "create",
                   .detail = {{"title", objective.title}}});
  return Ok(std::move(objective));
}

// Of the report, only its title and time are answered here; the report routes give its content.
// The date answered is the one asked for, even when the report was written today in its place.
Result<Reply> InsightHandler::GetDailyReport(Request& request) {
  const auto project = TRY(MustProjectID(request));
  std::string date = request.Query("date");
  if (date.empty()) date = TRY(analyzer_.Today(request.context()));
  const auto report = TRY(analyzer_.DailyReport(request.context(), project, date));
  return Ok({{"date", date},
             {"summary", report.title},
             {"by_role", Json::Array()},
             {"risks", Json::Array()},
             {"plan_today", Json::Array()},
             {"budget", {{"used_pct", 0}, {"warn_line_pct", 80}}},
             {"pending_human_tasks", Json::Array()},
             {"generated_at", report.created_at.Rfc3339()}});
}

Result<Reply> InsightHandler::GetMetrics(Request& request) {
  const auto project = TRY(MustProjectID(request));
  Json metrics = TRY(metrics_.Collect(request.context(), project));
  const llm::UnbilledCalls unbilled = counters_.gateway.Counters();
  return Ok(
      metrics.Merge({{"llm_attribution", counters_.gateway.router().AttributionStats()},
                     {"unattributed_autoops_llm_calls", unbilled.unattributed},
                     {"unattributed_agent_llm_calls", unbilled.unattributed_agent},
                     {"cross_project_attribution", unbilled.cross_project},
                     {"embedding_usage", counters_.embeddings.Stats()},
                     {"negative_usage_refusals", counters_.billing.negative_usage_refusals()}}));
}

}  // namespace loom::corvane::handler
