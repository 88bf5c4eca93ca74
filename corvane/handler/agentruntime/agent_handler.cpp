#include "corvane/handler/agentruntime/agent_handler.h"

#include "base/core/text.h"
#include "base/http/bind_message.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/task_type.h"

namespace loom::corvane::handler {
namespace {

struct Injection {
  std::string info;
};
JSON_FIELDS(Injection, info);

struct Decision {
  std::string approver;
  std::string reason;
};
JSON_FIELDS(Decision, approver, reason);

// The body may name an approver only for a request that has no operator of its own.
Decision ReadDecision(Request& request) {
  Decision decision = request.BindOptional<Decision>().value_or(Decision());
  decision.approver = FirstNonEmpty({RequestOperator(request), decision.approver});
  return decision;
}

// `kb_ids` may be a list, or the text of one as in the record.
Result<model::TaskQueue> ReadTask(Request& request) {
  TRY_OR(request.Body(), AppError(kErrInternal, "无法读取请求体"));
  Json body = request.Bind<Json>().value_or(Json());
  if (!body["kb_ids"].IsArray()) return request.Bind<model::TaskQueue>();
  body.Set("kb_ids", body["kb_ids"].Encode());
  model::TaskQueue task;
  const auto problem = json::TryDecode(body, task);
  if (!problem) return task;
  return AppError(kErrBindJSON,
                  http::BindErrorMessage(request.router().envelope().field_labels, *problem));
}

}  // namespace

void AgentHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/agent", this);
  routes.Post("/tasks", &AgentHandler::CreateTask);
  routes.Get("/tasks", &AgentHandler::ListTasks);
  routes.Get("/tasks/:task_id", &AgentHandler::GetTask);
  routes.Post("/tasks/:task_id/pause", &AgentHandler::PauseTask);
  routes.Post("/tasks/:task_id/resume", &AgentHandler::ResumeTask);
  routes.Put("/tasks/:task_id", &AgentHandler::ModifyTask);
  routes.Post("/tasks/:task_id/inject", &AgentHandler::InjectInfo);
  routes.Post("/tasks/:task_id/approve", &AgentHandler::ApproveTask);
  routes.Post("/tasks/:task_id/reject", &AgentHandler::RejectTask);
  routes.Get("/tasks/:task_id/logs", &AgentHandler::GetTaskLogs);
  routes.Post("/decompose", &AgentHandler::Decompose);
}

Result<Reply> AgentHandler::CreateTask(Request& request) {
  const std::string project = TRY(RequireProject(request));
  model::TaskQueue task = TRY(ReadTask(request));
  if (task.title.empty()) return AppError(kErrValidation, "title 不能为空");
  if (!task.project_id.empty() && task.project_id != project) return Fail(kErrForbidden);
  task.id = 0;
  task.project_id = project;
  if (task.task_type.empty()) task.task_type = agent::TaskType::kBuild;

  const auto created = tasks_.CreateTask(request.context(), task);
  log::ErrorIfFailed(created, "create task failed");
  TRY(created);
  return Ok(task);
}

Result<Reply> AgentHandler::ListTasks(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const agent::TaskFilter filter{.status = request.Query("status"),
                                 .task_type = request.Query("task_type"),
                                 .parent_task_id = request.Query("parent_task_id")};
  const Paging paging = ReadPaging(request);
  return Page(TRY(tasks_.ListTasks(request.context(), project, filter, paging)), paging);
}

Result<Reply> AgentHandler::GetTask(Request& request) { return Ok(TRY(OwnTask(request))); }

Result<Reply> AgentHandler::PauseTask(Request& request) {
  const auto task = TRY(OwnTask(request));
  TRY(tasks_.PauseTask(request.context(), task.task_id));
  return OkWithMsg("任务已暂停");
}

Result<Reply> AgentHandler::ResumeTask(Request& request) {
  const auto task = TRY(OwnTask(request));
  TRY(tasks_.ResumeTask(request.context(), task.task_id));
  return OkWithMsg("任务已恢复");
}

Result<Reply> AgentHandler::ModifyTask(Request& request) {
  const auto task = TRY(OwnTask(request));
  const auto fields = TRY_OR(request.Bind<JsonMap>(), AppError(kErrInternal, "请求参数无效"));
  TRY(tasks_.ModifyTask(request.context(), task.project_id, task.task_id, fields));
  return OkWithMsg("任务已修改");
}

Result<Reply> AgentHandler::InjectInfo(Request& request) {
  const auto task = TRY(OwnTask(request));
  const auto body = TRY_OR(request.Bind<Injection>(Required(&Injection::info)),
                           AppError(kErrBindJSON, "info 不能为空"));
  TRY(tasks_.InjectInfo(request.context(), task.project_id, task.task_id, body.info));
  return OkWithMsg("信息已注入");
}

Result<Reply> AgentHandler::ApproveTask(Request& request) {
  const auto task = TRY(OwnTask(request));
  TRY(tasks_.ApproveTask(request.context(), task.task_id, ReadDecision(request).approver));
  return OkWithMsg("审批通过");
}

Result<Reply> AgentHandler::RejectTask(Request& request) {
  const auto task = TRY(OwnTask(request));
  const Decision decision = ReadDecision(request);
  TRY(tasks_.RejectTask(request.context(), task.task_id, decision.approver, decision.reason));
  return OkWithMsg("已拒绝");
}

Result<Reply> AgentHandler::GetTaskLogs(Request& request) {
  const auto task = TRY(OwnTask(request));
  return Ok(
      TRY(journal_.GetTaskLogs(request.context(), task.task_id, request.IntQuery("limit", 0))));
}

Result<Reply> AgentHandler::Decompose(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const auto goal = request.Bind<agent::GoalToEnqueue>(Required(&agent::GoalToEnqueue::goal));
  if (!goal) return http::JsonReply(http::kStatusBadRequest, {{"error", "goal is required"}});
  return Ok(TRY(tasks_.DecomposeAndEnqueue(request.context(), project, *goal)));
}

Result<model::TaskQueue> AgentHandler::OwnTask(const Request& request) const {
  const std::string project = TRY(RequireProject(request));
  return tasks_.GetTask(request.context(), project, request.Param("task_id"));
}

}  // namespace loom::corvane::handler
