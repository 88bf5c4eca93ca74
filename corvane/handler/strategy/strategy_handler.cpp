/*
 * Answers the strategy routes by checking the request, settling which project it is for and
 * handing over to the plan book, the planner or the health checker. `Admit` is the common gate: it
 * ties the named project to the verified one and requires the feature switch. What it returns,
 * rather than the caller's text, is passed on to the services. Errors leave through TRY with their
 * own code unless a handler replaces it.
 */
#include "corvane/handler/strategy/strategy_handler.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/http/stream.h"
#include "corvane/handler/row_stream.h"
#include "corvane/handler/text_limit.h"
#include "corvane/model/base_feature.h"

namespace loom::corvane::handler {
namespace {

struct GenerateRequest {
  std::string project_id;
  std::string project_info;
};
JSON_FIELDS(GenerateRequest, project_id, project_info);

struct MilestoneRequest {
  std::string status;
  std::string description;
};
JSON_FIELDS(MilestoneRequest, status, description);

struct HealthCheckRequest {
  std::string project_id;
};
JSON_FIELDS(HealthCheckRequest, project_id);

// Shared by `Admit` and the health check trigger, so a body that cannot be read and an empty
// project_id get the same answer.
Error NoProjectNamed() { return AppError(kErrInvalidRequest, "project_id 不能为空"); }

}  // namespace

void StrategyHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/strategy", this);
  routes.Get("/plan", &StrategyHandler::GetPlan);
  routes.Post("/generate", &StrategyHandler::GeneratePlan);
  routes.Get("/milestones", &StrategyHandler::ListMilestones);
  routes.Put("/milestones/:id", &StrategyHandler::UpdateMilestone);
  routes.Get("/health", &StrategyHandler::GetHealth);
  routes.Post("/health/check", &StrategyHandler::TriggerHealthCheck);
}

Result<Reply> StrategyHandler::GetPlan(Request& request) {
  const auto project_id = TRY(Admit(request, request.Query("project_id")));
  const auto plan = plans_.ActivePlan(request.context(), project_id);
  // Having no plan yet is an ordinary state, answered as success without data. Any other error
  // goes on to the TRY below.
  if (!plan && plan.error().Is(ErrorKind::kNotFound)) return Ok();
  return Ok(TRY(plan));
}

Result<Reply> StrategyHandler::GeneratePlan(Request& request) {
  const auto body = TRY(WithCode(
      kErrInvalidRequest, request.Bind<GenerateRequest>(Required(&GenerateRequest::project_id))));
  const auto project_id = TRY(Admit(request, body.project_id));
  // The text goes to the planner, so its length is checked before any generation starts.
  TRY(CheckTextLength("project_info", body.project_info, kMaxPromptChars));
  return Ok(TRY(planner_.GeneratePlan(request.context(), project_id, body.project_info)));
}

Result<Reply> StrategyHandler::ListMilestones(Request& request) {
  const std::string named = request.Query("project_id");
  const std::string plan = request.Query("strategy_id");
  if (named.empty() && plan.empty()) {
    return AppError(kErrInvalidRequest, "project_id 或 strategy_id 至少提供一个");
  }
  // With only a strategy_id, the project is the verified one. A plan of another project then
  // matches no rows and gives an empty list instead of an error.
  const auto project_id = TRY(named.empty() ? RequireProject(request) : Admit(request, named));
  const auto plan_id = ParseUint(plan);
  // An absent strategy_id leaves `plan_id` empty, which is allowed; "abc" also leaves it empty but
  // is refused, because text was given.
  if (!plan.empty() && !plan_id) return AppError(kErrInvalidRequest, "strategy_id 格式无效");
  // A milestone's description may be long, so the list is sent one milestone at a time.
  const auto rows = plans_.ListMilestones(request.context(), project_id, plan_id);
  // The ids are fetched before the stream is opened, so a failing query can still be answered as
  // an error.
  const auto ids = TRY(rows.Pluck<uint64_t>("id"));
  http::PageStream answer(request);
  return AddListedRows(answer, rows, ids);
}

Result<Reply> StrategyHandler::UpdateMilestone(Request& request) {
  const auto id = TRY_OR(request.UintParam("id"), AppError(kErrInvalidRequest, "里程碑ID无效"));
  const auto body = TRY(WithCode(
      kErrInvalidRequest, request.Bind<MilestoneRequest>(Required(&MilestoneRequest::status))));
  if (!IsOneOf(body.status, model::MilestoneStatus::kAll)) {
    return AppError(kErrInvalidRequest,
                    "无效的状态值，可选: pending/in_progress/completed/delayed");
  }
  const auto project_id = TRY(RequireProject(request));
  // Looked up before the feature switch is tested, so a milestone of another project is reported
  // as not found.
  TRY(plans_.RequireMilestone(request.context(), project_id, id));
  // The id passed in is already the verified one, so what this call adds is the feature switch.
  TRY(Admit(request, project_id));
  // An empty description keeps the stored one, so a request may change the status alone.
  TRY(plans_.UpdateMilestone(request.context(), project_id, id, body.status, body.description));
  return OkWithMsg("里程碑已更新");
}

Result<Reply> StrategyHandler::GetHealth(Request& request) {
  const auto project_id = TRY(Admit(request, request.Query("project_id")));
  const auto report = health_.CheckHealth(request.context(), project_id);
  // Only a missing plan gets the special answer below; a report, or any other error, leaves
  // through this line.
  if (report || !report.error().Is(ErrorKind::kNotFound)) return Ok(TRY(report));
  // Clients expect this one answer without the envelope.
  return http::JsonReply(200,
                         {{"message", "No active strategy plan found. Please generate one first."},
                          {"overall", "unknown"},
                          {"project_id", project_id}});
}

Result<Reply> StrategyHandler::TriggerHealthCheck(Request& request) {
  // The field is not marked as required, since `Admit` refuses an empty one with the same error.
  const auto body = TRY_OR(request.Bind<HealthCheckRequest>(), NoProjectNamed());
  const auto project_id = TRY(Admit(request, body.project_id));
  // Unlike GetHealth, an explicit check treats a missing plan as a failure.
  return Ok(TRY(health_.CheckHealth(request.context(), project_id), "健康检查失败"));
}

Result<std::string> StrategyHandler::Admit(const Request& request, std::string_view named) const {
  if (named.empty()) return NoProjectNamed();
  // Yields the project as a number, the form in which the flag service takes it.
  const uint64_t project = TRY(RequireSameProject(request, named));
  TRY(flags_.RequireEnabled(request.context(), project, model::FeatureKey::kStrategy,
                            "战略规划功能未启用，请在功能开关中开启 strategy"));
  return VerifiedProjectID(request);
}

}  // namespace loom::corvane::handler
