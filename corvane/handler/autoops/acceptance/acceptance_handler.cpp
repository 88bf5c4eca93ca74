#include "corvane/handler/autoops/acceptance/acceptance_handler.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "corvane/handler/autoops/leniency.h"

namespace loom::corvane::handler {
namespace {

using autoops::TaskReopen;

struct ReviewRequest {
  std::string action;
  std::string comment;
};
JSON_FIELDS(ReviewRequest, action, comment);

Result<autoops::HumanReview> ReadReview(Request& request) {
  auto body = TRY(request.Bind<ReviewRequest>(Required(&ReviewRequest::action)));
  request.ReleaseBody();
  std::string action = Trim(body.action);
  // No letter of either word takes more than four bytes in any case, so a longer text is neither
  // and is not lowered whole.
  if (action.size() <= 4 * std::string_view("approve").size()) action = ToLower(action);
  if (!IsOneOf(action, {"approve", "reject"})) {
    return AppError(kErrInvalidRequest, "action 需为 approve 或 reject");
  }
  body.comment = Trim(body.comment);
  const autoops::HumanReview review{action == "approve", std::move(body.comment),
                                    AuditOperator(request)};
  if (!review.approved && review.comment.empty()) {
    return AppError(kErrInvalidRequest, "驳回需填写意见");
  }
  return review;
}

Json WithReopen(Json fields, const TaskReopen& reopen) {
  if (!reopen.result.empty()) fields.Set("task_reopen", reopen.result);
  if (!reopen.kept_status.empty()) fields.Set("kept_terminal_status", reopen.kept_status);
  return fields;
}

std::string RejectionMessage(std::string_view task_id, const TaskReopen& reopen) {
  if (reopen.result == TaskReopen::kReopened) return "已驳回，任务已退回重做";
  if (reopen.result == TaskReopen::kNoAction) return "已驳回";
  return fmt::format(
      "已驳回（验收记录的结论已留痕），但任务 {} 处于结论型终态 {}，未被解档回轮转 —— "
      "「作废归档」已经是人工下过的结论，驳回不该静默撤销它。"
      "要重新推进这项工作请新建任务，或先按产品通道撤销作废（ISSUE-W4-75）。",
      task_id, reopen.kept_status);
}

}  // namespace

void AcceptanceHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/acceptance-records", &AcceptanceHandler::ListAcceptanceRecords);
  routes.Get("/acceptance-records/:aid", &AcceptanceHandler::GetAcceptanceRecord);
  routes.Post("/acceptance-records/:aid/human-review", &AcceptanceHandler::ReviewAcceptanceRecord);
  routes.Get("/test-runs", &AcceptanceHandler::ListTestRuns);
  routes.Get("/test-runs/:tid", &AcceptanceHandler::GetTestRun);
}

Result<autoops::AcceptanceRecords> AcceptanceHandler::RecordsOf(const Request& request) const {
  const auto project = TRY(MustProjectID(request));
  return autoops::AcceptanceRecords(db_, project);
}

Result<Reply> AcceptanceHandler::ListAcceptanceRecords(Request& request) {
  const auto records = TRY(RecordsOf(request));
  const autoops::AcceptanceFilter filter{request.Query("verdict"), request.Query("task_id"),
                                         request.Query("human_status")};
  const Paging paging = ReadPaging(request);
  const auto found = records.ListIDs(request.context(), filter, paging);
  const auto concluded = records.ConcludedTasksOf(request.context(), found.list);
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  return SendRowsOrEnd(answer, records.Matching(request.context(), filter), found.list,
                       "ListAcceptanceRecords：Find 查询验收记录失败，返回列表为空",
                       [&](model::AcceptanceRecord record) {
                         const bool terminal = IsOneOf(record.task_id, concluded);
                         return autoops::AcceptanceRecordView{std::move(record), terminal};
                       });
}

Result<Reply> AcceptanceHandler::GetAcceptanceRecord(Request& request) {
  const auto records = TRY(RecordsOf(request));
  return Ok(TRY(records.Get(request.context(), request.Param("aid"))));
}

Result<Reply> AcceptanceHandler::ReviewAcceptanceRecord(Request& request) {
  const auto records = TRY(RecordsOf(request));
  const auto review = TRY(ReadReview(request));
  std::optional<autoops::ReviewedRecord> reviewed;
  const auto write = [&]() -> Result<void> {
    reviewed = TRY(records.Review(request.context(), request.Param("aid"), review));
    const auto& [record, reopen] = *reviewed;
    const Json detail{
        {"task_id", record.task_id}, {"verdict", record.verdict}, {"comment", review.comment}};
    AppendChangeLog(
        db_, request,
        {"acceptance", record.accept_id, review.approved ? "human_approve" : "human_reject",
         WithReopen(detail, reopen)});
    return {};
  };
  // The comment is kept twice, as the record's reply and in the change log; a review without one
  // is made however full the project is.
  TRY(review.comment.empty()
          ? write()
          : rows_.Keep(request.context(), records.project_id(), 2 * review.comment.size(), write));
  const auto& [record, reopen] = *reviewed;
  const Json answer{{"accept_id", record.accept_id},
                    {"human_status", record.human_status},
                    {"task_id", record.task_id}};
  return OkWithMsg(review.approved ? "已批准" : RejectionMessage(record.task_id, reopen),
                   WithReopen(answer, reopen));
}

Result<Reply> AcceptanceHandler::ListTestRuns(Request& request) {
  const auto records = TRY(RecordsOf(request));
  const autoops::TestRunFilter filter{request.Query("task_id"), ParseBool(request.Query("passed"))};
  const Paging paging = ReadPaging(request);
  const auto found = records.ListTestRunIDs(request.context(), filter, paging);
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  for (const uint64_t id : found.list) {
    auto run = records.GetTestRunByID(request.context(), id);
    if (!run && run.error().Is(ErrorKind::kNotFound)) continue;  // Deleted meanwhile.
    if (!run && !answer.started()) {  // As a page that cannot be read: an empty one.
      log::Warn("ListTestRuns：读取测试运行记录失败，返回列表为空", {{"error", run.error()}});
      return Page(Json::Array(), found.total, paging.page, paging.per_page);
    }
    if (!run) {
      log::Error("ListTestRuns：读取测试运行记录失败，应答中断", {{"error", run.error()}});
      return answer.Abandon();
    }
    answer.Add(Json(*std::move(run)));
  }
  return answer.Finish();
}

Result<Reply> AcceptanceHandler::GetTestRun(Request& request) {
  const auto records = TRY(RecordsOf(request));
  return Ok(TRY(records.GetTestRun(request.context(), request.Param("tid"))));
}

}  // namespace loom::corvane::handler
