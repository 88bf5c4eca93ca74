/*
 * Turns requests about compliance holds, approvals and offline tasks into calls on the review desk
 * and the task service. A handler takes the id from the route and any remark or input from the
 * body, makes its service call and answers with a message or the data returned. TRY hands an error
 * back as the handler's own result, so a success message is built only once the call has
 * succeeded. Pending reviews are listed through StreamRows, offline tasks through OneAtATime.
 */
#include "corvane/handler/flow/flow_decision_handler.h"

#include <cstdint>
#include <vector>

#include "base/http/stream.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

using model::ReviewStatus;

// What is no number gives an empty list.
int64_t Limit(const Request& request) {
  // Empty text is told apart first because the fallback given to IntQuery is 0, not the default
  // size: no limit gives kDefaultSize, limit=20 gives 20 and limit=abc gives 0.
  return request.Query("limit").empty() ? Paging::kDefaultSize : request.IntQuery("limit", 0);
}

// Answers Ok(list) of what `rows` finds, in its order, reading the rows and writing them out one
// at a time, since each can carry long texts; a row gone or decided meanwhile is left out. Each row
// is read by `read` from the query of it alone, and moved into its JSON form rather than copied.
template <typename R, typename Read>
Result<Reply> OneAtATime(Request& request, const db::Query<R>& rows, const Read& read) {
  // Only the ids are held for the whole list, and they fix its order. A failure here returns
  // before the PageStream exists, so it is still an ordinary error result.
  const std::vector<uint64_t> ids = TRY(rows.template Pluck<uint64_t>("id"));
  http::PageStream answer(request);
  return answer.AddEach(ids, [&](uint64_t id) -> Result<std::optional<Json>> {
    // WhereID narrows the same query, so its own conditions still apply: with ids 4, 7 and 9
    // listed, and 7 no longer matching the asked status when its turn comes, only 4 and 9 are
    // written.
    std::optional<R> row = TRY(read(rows.WhereID(id)));
    if (!row) return std::nullopt;
    return Json(*std::move(row));
  });
}

// The words that may come with a decision: of a review, or of a person who did a task.
struct Comment {
  std::string comment;
};
JSON_FIELDS(Comment, comment);

struct Feedback {
  std::string feedback;
};
JSON_FIELDS(Feedback, feedback);

// The one member `remark` of the body, which is read alone and moved out, and the body let go;
// empty when the body cannot be read.
template <typename Body>
std::string Remark(Request& request, std::string Body::* remark) {
  // Binding has to come before the release, as it reads the body. A failed bind is not passed on,
  // so a decision sent without a readable body still goes ahead, with an empty remark.
  auto body = request.Bind<Body>();
  request.ReleaseBody();
  return body ? std::move(*body.*remark) : std::string();
}

// Words the outcome of an approved hold. Every outcome is answered through OkWithMsg, and
// instance_resumed tells whether the flow went on: for kNoInstance it is false with no
// resume_error, while an instance that was not resumed gets both.
Reply AnswerRelease(const flow::Release& release) {
  using enum flow::Release::Outcome;
  Json data = Json::Object();
  if (!release.instance_id.empty()) data.Set("instance_id", release.instance_id);
  data.Set("instance_resumed", release.outcome == kResumed);
  if (release.outcome == kResumed) return OkWithMsg("合规拦截已通过", data);
  if (release.outcome == kNoInstance) return OkWithMsg("合规拦截已通过（无关联流程实例）", data);

  // Reached by kStillHeld and by any outcome not named above; the message keeps them apart, since
  // only for kStillHeld is the instance known not to have resumed.
  data.Set("resume_error", "关联流程实例未恢复，原因详见服务端日志");
  return OkWithMsg(
      release.outcome == kStillHeld
          ? "合规拦截已通过，但关联流程实例未恢复，原因详见服务端日志"
          : "合规拦截已通过，但关联流程实例状态未确认（回查拦截记录失败，详见服务端日志）",
      data);
}

}  // namespace

void FlowDecisionHandler::BindRoutes(const RouteGroups& groups) {
  // `this` goes to each group, so the handler must outlive the routes bound here.
  const auto holds = groups.api.Group("/flow/compliance", this);
  holds.Get("/pending", &FlowDecisionHandler::ListPendingCompliance);
  holds.Post("/:log_id/approve", &FlowDecisionHandler::ApproveCompliance);
  holds.Post("/:log_id/reject", &FlowDecisionHandler::RejectCompliance);

  const auto approvals = groups.api.Group("/flow/approvals", this);
  approvals.Get("/pending", &FlowDecisionHandler::ListPendingApprovals);
  approvals.Post("/:request_id/approve", &FlowDecisionHandler::ApproveApproval);
  approvals.Post("/:request_id/reject", &FlowDecisionHandler::RejectApproval);
  approvals.Post("/:request_id/confirm", &FlowDecisionHandler::ConfirmApproval);

  const auto tasks = groups.api.Group("/flow/offline-tasks", this);
  tasks.Post("", &FlowDecisionHandler::CreateOfflineTask);
  tasks.Get("", &FlowDecisionHandler::ListOfflineTasks);
  tasks.Post("/:task_id/complete", &FlowDecisionHandler::CompleteOfflineTask);
  tasks.Post("/:task_id/reject", &FlowDecisionHandler::RejectOfflineTask);
  tasks.Post("/:task_id/need-help", &FlowDecisionHandler::NeedHelpOfflineTask);
  tasks.Post("/:task_id/thread", &FlowDecisionHandler::AppendThreadMessage);
}

Result<Reply> FlowDecisionHandler::ListPendingCompliance(Request& request) {
  return StreamRows(request, reviews_.ListPendingCompliance(request.context(), Limit(request)));
}

Result<Reply> FlowDecisionHandler::ApproveCompliance(Request& request) {
  return AnswerRelease(TRY(reviews_.ApproveCompliance(request.context(), request.Param("log_id"),
                                                      Remark(request, &Comment::comment))));
}

Result<Reply> FlowDecisionHandler::RejectCompliance(Request& request) {
  TRY(reviews_.RejectCompliance(request.context(), request.Param("log_id"),
                                Remark(request, &Comment::comment)));
  return OkWithMsg("合规拦截已拒绝");
}

Result<Reply> FlowDecisionHandler::ListPendingApprovals(Request& request) {
  return StreamRows(request, reviews_.ListPendingApprovals(
                                 request.context(), request.Query("approver"), Limit(request)));
}

Result<Reply> FlowDecisionHandler::ApproveApproval(Request& request) {
  // Approving and rejecting share DecideApproval and differ only in the ReviewStatus passed and
  // the message sent back.
  TRY(reviews_.DecideApproval(request.context(), request.Param("request_id"),
                              ReviewStatus::kApproved, Remark(request, &Comment::comment)));
  return OkWithMsg("审批已通过");
}

Result<Reply> FlowDecisionHandler::RejectApproval(Request& request) {
  TRY(reviews_.DecideApproval(request.context(), request.Param("request_id"),
                              ReviewStatus::kRejected, Remark(request, &Comment::comment)));
  return OkWithMsg("审批已拒绝");
}

Result<Reply> FlowDecisionHandler::ConfirmApproval(Request& request) {
  TRY(reviews_.ConfirmApproval(request.context(), request.Param("request_id")));
  return OkWithMsg("已一键确认");
}

Result<Reply> FlowDecisionHandler::CreateOfflineTask(Request& request) {
  auto input = TRY(request.Bind<flow::NewOfflineTask>(Required(&flow::NewOfflineTask::title)));
  return Ok(TRY(tasks_.Create(request.context(), std::move(input))));
}

Result<Reply> FlowDecisionHandler::ListOfflineTasks(Request& request) {
  using model::OfflineTask;
  // The lambda gets the query narrowed to one id and has WithThread read that task. It holds the
  // request by reference, so it may only be called while this handler runs.
  return OneAtATime(request,
                    tasks_.List(request.context(), request.Query("status"), Limit(request)),
                    [&](const db::Query<OfflineTask>& task) {
                      return tasks_.WithThread(request.context(), task);
                    });
}

Result<Reply> FlowDecisionHandler::CompleteOfflineTask(Request& request) {
  TRY(tasks_.Complete(request.context(), request.Param("task_id"),
                      Remark(request, &Feedback::feedback)));
  return OkWithMsg("线下任务已完成");
}

Result<Reply> FlowDecisionHandler::RejectOfflineTask(Request& request) {
  TRY(tasks_.Reject(request.context(), request.Param("task_id"),
                    Remark(request, &Feedback::feedback)));
  return OkWithMsg("线下任务已拒绝");
}

Result<Reply> FlowDecisionHandler::NeedHelpOfflineTask(Request& request) {
  TRY(tasks_.AskForHelp(request.context(), request.Param("task_id")));
  return OkWithMsg("已标记为需要帮助");
}

Result<Reply> FlowDecisionHandler::AppendThreadMessage(Request& request) {
  // A message without content is refused here, before the task service is called.
  auto message = TRY(request.Bind<flow::ThreadMessage>(Required(&flow::ThreadMessage::content)));
  request.ReleaseBody();  // The message moves into the thread beside as little as can be.
  const size_t count = TRY(
      tasks_.AppendThreadMessage(request.context(), request.Param("task_id"), std::move(message)));
  return OkWithMsg("Thread 消息已追加", {{"count", count}});
}

}  // namespace loom::corvane::handler
