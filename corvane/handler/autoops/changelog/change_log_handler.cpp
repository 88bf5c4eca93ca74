#include "corvane/handler/autoops/changelog/change_log_handler.h"

#include "base/log/log.h"
#include "corvane/handler/autoops/leniency.h"
#include "corvane/handler/row_stream.h"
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
  const auto entries = auditor_.ListChangeLogs(
      request.context(), project, request.Query("entity_type"), request.Query("entity_id"));
  // A change may carry long texts, so the list is sent one change at a time.
  const auto ids = TRY(entries.Pluck<uint64_t>("id"), "查询变更记录失败");
  const Paging paging = ReadPaging(request);
  auto answer =
      http::PageStream::Counted(request, {{"page", paging.page}, {"per_page", paging.per_page}});
  return TRY(AddListedRows(answer, entries, ids), "查询变更记录失败");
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
  // An assessment may carry long texts, so the page is sent one assessment at a time.
  return PageOrEmpty<model::ResumeAssessment>(
      request, assessments.Order("created_at DESC"), paging,
      {.count = "恢复评估记录：Count 查询失败，total 将返回 0",
       .find = "ListResumeAssessments：Find 查询恢复评估记录失败，返回列表为空"});
}

}  // namespace loom::corvane::handler
