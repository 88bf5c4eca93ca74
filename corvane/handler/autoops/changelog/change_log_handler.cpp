#include "corvane/handler/autoops/changelog/change_log_handler.h"

#include "base/log/log.h"
#include "corvane/model/resume_assessment.h"

namespace loom::corvane::handler {

void ChangeLogHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/change-log", &ChangeLogHandler::ListChangeLog);
  routes.Post("/change-log/:cid/rollback", &ChangeLogHandler::Rollback);
  routes.Get("/resume-assessments", &ChangeLogHandler::ListResumeAssessments);
}

// The paging is repeated but cuts nothing.
Result<Reply> ChangeLogHandler::ListChangeLog(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto entries = TRY(auditor_.ListChangeLogs(
      request.context(), project, request.Query("entity_type"), request.Query("entity_id")));
  return Page(db::Paged{entries, std::ssize(entries)}, ReadPaging(request));
}

Result<Reply> ChangeLogHandler::Rollback(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto id = TRY_OR(request.UintParam("cid"), Fail(kErrInvalidRequest));
  const auto entries = db_.From<model::ChangeLog>(request.context());
  TRY_OR(entries.WhereID(id).Where("project_id = ?", project).First(), Fail(kErrNotFound, error));

  const std::string operator_name = RequestOperator(request);
  if (operator_name.empty()) {
    return AppError(kErrForbidden, "缺少操作者身份（X-User-ID 或机器通道声明），拒绝回滚变更记录");
  }
  return Ok(TRY(rollbacks_.Rollback(request.context(), id, operator_name)));
}

Result<Reply> ChangeLogHandler::ListResumeAssessments(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const Paging paging = ReadPaging(request);
  const auto assessments = db_.From<model::ResumeAssessment>(request.context())
                               .Where("project_id = ?", project)
                               .WhereIfSet("task_id = ?", request.Query("task_id"));
  const auto total = assessments.Count();
  log::WarnIfFailed(total, "恢复评估记录：Count 查询失败，total 将返回 0");
  const auto list = assessments.Order("created_at DESC").Page(paging.page, paging.per_page).Find();
  log::WarnIfFailed(list, "ListResumeAssessments：Find 查询恢复评估记录失败，返回列表为空");
  return Page(db::Paged{list.value_or(std::vector<model::ResumeAssessment>()), total.value_or(0)},
              paging);
}

}  // namespace loom::corvane::handler
