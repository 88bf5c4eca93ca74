#include "corvane/handler/autoops/budget/budget_handler.h"

#include "corvane/autoops/accounting/budget/closing_report.h"

namespace loom::corvane::handler {
namespace {

struct TerminateRequest {
  std::string reason;
};
JSON_FIELDS(TerminateRequest, reason);

}  // namespace

void BudgetHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/budget/state", &BudgetHandler::GetBudgetState);
  routes.Post("/terminate", &BudgetHandler::TerminateProject);
  routes.Get("/closing-report", &BudgetHandler::GetClosingReport);
}

Result<Reply> BudgetHandler::GetBudgetState(Request& request) {
  const auto project = TRY(MustProjectID(request));
  return Ok(TRY(budget_.LoadStateRealtime(request.context(), project)));
}

// The loop stops by itself, before its next round.
Result<Reply> BudgetHandler::TerminateProject(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const std::string operator_name = RequestOperator(request);
  if (operator_name.empty()) {
    return AppError(kErrForbidden, "缺少操作者身份（X-User-ID 或机器通道声明），拒绝终止项目");
  }
  const auto body = request.Bind<TerminateRequest>().value_or(TerminateRequest());
  request.ReleaseBody();
  TRY(budget_.TerminateProject(request.context(), project, body.reason, operator_name));
  return Ok({{"project_id", project}, {"terminated", true}});
}

Result<Reply> BudgetHandler::GetClosingReport(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto stored = autoops::FindClosingReport(request.context(), db_, project);
  if (!stored) return Ok(TRY(autoops::GenerateClosingReport(request.context(), db_, project)));
  return Ok({{"id", stored->id},
             {"project_id", stored->project_id},
             {"type", stored->type},
             {"title", stored->title},
             {"content", stored->content},
             {"status", stored->status},
             {"created_at", stored->created_at}});
}

}  // namespace loom::corvane::handler
