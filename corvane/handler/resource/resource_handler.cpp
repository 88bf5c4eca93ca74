/*
 * Lets a project read and set its budget, list what it spent and end a meltdown, with the governor
 * doing the work. Each route gets its project from GovernedProject, which takes it from the
 * signature and requires the feature to be on. The two routes with a body bind it first, so a
 * malformed body is reported before a missing project or a disabled feature.
 */
#include "corvane/handler/resource/resource_handler.h"

#include "base/log/log.h"
#include "corvane/agent/org/list_limit.h"

namespace loom::corvane::handler {
namespace {

struct OverrideRequest {
  std::string admin_id;  // Required, but it is the signature that says who overrides.
  // Stays 0 when the body leaves it out. The governor then chooses the length, which the test
  // finds to be 24 hours.
  int64_t duration_hours = 0;
};
JSON_FIELDS(OverrideRequest, admin_id, duration_hours);

}  // namespace

void ResourceHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/resource", this);
  routes.Get("/budget", &ResourceHandler::GetBudget);
  routes.Put("/budget", &ResourceHandler::SetBudget);
  routes.Get("/consumption", &ResourceHandler::GetConsumption);
  routes.Post("/meltdown/override", &ResourceHandler::OverrideMeltdown);
}

Result<Reply> ResourceHandler::GetBudget(Request& request) {
  const auto project = TRY(GovernedProject(request, "项目归属未注入，无法读取预算"));
  return Ok(TRY(governor_.GetBudgetStatus(request.context(), project)));
}

Result<Reply> ResourceHandler::SetBudget(Request& request) {
  auto change = TRY(request.Bind<agent::BudgetInput>());
  // Replaces any project_id that came in the body: a caller signed for 7 who sends 8 changes the
  // budget of 7.
  change.project_id = TRY(GovernedProject(request, "项目归属未注入，无法设置预算"));
  TRY(governor_.SetBudget(request.context(), change));

  const auto budget = governor_.GetBudgetStatus(request.context(), change.project_id);
  // The budget is already saved here. A failed readback is therefore still answered as a success,
  // with a flag that tells the client not to rely on the echoed budget.
  if (!log::WarnIfFailed(budget, "budget write ok but readback failed, echo degraded",
                         {{"project_id", change.project_id}})) {
    return OkWithMsg("预算已更新，回显读取失败，详见服务端日志",
                     {{"budget", Json()}, {"budget_readback_ok", false}});
  }
  return OkWithMsg("预算已更新", {{"budget", *budget}, {"budget_readback_ok", true}});
}

Result<Reply> ResourceHandler::GetConsumption(Request& request) {
  const auto project = TRY(GovernedProject(request, "项目归属未注入，无法读取消耗明细"));
  const int64_t limit = request.IntQuery("limit", agent::kDefaultListLimit);
  return Ok(TRY(governor_.ListConsumptions(request.context(), project, limit)));
}

Result<Reply> ResourceHandler::OverrideMeltdown(Request& request) {
  const auto body = TRY(request.Bind<OverrideRequest>(Required(&OverrideRequest::admin_id)));
  const auto project = TRY(GovernedProject(request, "项目归属未注入，无法解除熔断"));
  const auto identity = RequestIdentity(request);
  // Checked after the project and its feature, so a project with the feature off gets that refusal
  // whoever asks.
  if (!identity.is_admin) return Fail(kErrForbidden);
  TRY(governor_.OverrideMeltdown(request.context(), project, identity.operator_name,
                                 body.duration_hours));
  return OkWithMsg("熔断已解除");
}

Result<uint64_t> ResourceHandler::GovernedProject(const Request& request,
                                                  std::string_view unscoped_message) const {
  // Puts the route's own message and kErrInvalidRequest in the place of the original error, also
  // when the verified project is no number or is 0.
  const uint64_t project = TRY_OR(RequireProjectNumber(request),
                                  AppError(kErrInvalidRequest, std::string(unscoped_message)));
  TRY(flags_.RequireEnabled(request.context(), project, model::FeatureKey::kResourceGovernor,
                            "资源治理功能未启用"));
  return project;
}

}  // namespace loom::corvane::handler
