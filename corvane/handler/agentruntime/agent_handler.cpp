#include "corvane/handler/agentruntime/agent_handler.h"

#include <charconv>
#include <optional>

#include "base/core/text.h"
#include "base/db/listed_rows.h"
#include "base/db/stored_form.h"
#include "base/http/bind_message.h"
#include "base/http/stream.h"
#include "base/json/text_list.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/task_type.h"
#include "corvane/handler/row_stream.h"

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

// The body may name an approver only for a request that has no operator of its own. The approver is
// kept with the task: one longer than its column is refused before it is copied on.
Result<Decision> ReadDecision(Request& request) {
  Decision decision = request.BindOptional<Decision>().value_or(Decision());
  request.ReleaseBody();
  decision.approver = FirstNonEmpty({RequestOperator(request), decision.approver});
  TRY(db::CheckTextLength(model::TaskQueue::Table(), "approved_by", decision.approver));
  return decision;
}

// A task whose knowledge bases are given as a list of texts, kept as the text of the list as it is
// read.
struct ListedTask : model::TaskQueue {
  std::optional<json::EncodedTexts> listed;
};
JSON_FIELDS(ListedTask, JSON_BASE(model::TaskQueue), JSON_KEY(listed, "kb_ids"));

// `kb_ids` may be the text of a list, as in the record, or the list itself, which is kept as its
// text. The usual body is read once, into the task. A list of texts is written as its text while
// it is read, so that a long one is held once beside the body. Another list, or one that holds a
// null, is read into a value, without the body beside it, and let go of as its text is written, so
// that it is held twice at most.
Result<model::TaskQueue> ReadTask(Request& request) {
  TRY_OR(request.Body(), AppError(kErrInternal, "无法读取请求体"));
  auto task = request.Bind<model::TaskQueue>();
  if (task) return task;
  if (auto listed = request.Bind<ListedTask>(); listed && listed->listed) {
    if (!listed->listed->held_null()) {
      request.ReleaseBody();
      std::string text = std::move(*listed->listed).Take();
      model::TaskQueue read = std::move(*listed);
      read.kb_ids = std::move(text);
      return read;
    }
  }
  Json body = request.Bind<Json>().value_or(Json());
  Json* listed = body.Find("kb_ids");
  if (listed == nullptr || !listed->IsArray()) return task;
  request.ReleaseBody();
  *listed = std::move(*listed).Encode();
  model::TaskQueue read;
  const auto problem = json::TryDecode(body, read);
  if (!problem) return read;
  return AppError(kErrBindJSON,
                  http::BindErrorMessage(request.router().envelope().field_labels, *problem));
}

// What a new task keeps of the caller's ids and names: one longer than its column is refused before
// it is copied on to the row.
Result<void> CheckLengths(const model::TaskQueue& task) {
  return db::CheckTextLengths(model::TaskQueue::Table(), {{"task_id", task.task_id},
                                                          {"parent_task_id", task.parent_task_id},
                                                          {"title", task.title},
                                                          {"task_type", task.task_type},
                                                          {"status", task.status},
                                                          {"agent_role", task.agent_role},
                                                          {"agent_id", task.agent_id},
                                                          {"approved_by", task.approved_by}});
}

// A priority is a whole number, or the text of one, as the column reads it. Anything else is the
// caller's mistake, refused in the words that the binding of a new task gives it.
Result<void> CheckPriority(const Request& request, const JsonMap& fields) {
  const auto priority = fields.find("priority");
  if (priority == fields.end() || priority->second.IsNull()) return {};
  std::string_view text = priority->second.IsNumber()   ? priority->second.NumberText()
                          : priority->second.IsString() ? TrimmedView(priority->second.StringView())
                                                        : std::string_view();
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (!text.empty() && failure == std::errc() && end == text.data() + text.size()) return {};
  const json::Problem problem{.kind = json::Problem::Kind::kWrongType,
                              .path = {"priority"},
                              .expected = json::Shape::kInteger};
  return AppError(kErrBindJSON,
                  http::BindErrorMessage(request.router().envelope().field_labels, problem));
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
  TRY(CheckLengths(task));
  request.ReleaseBody();

  const auto created = tasks_.CreateTask(request.context(), task);
  log::ErrorIfFailed(created, "create task failed");
  TRY(created);
  return Ok(std::move(task));
}

Result<Reply> AgentHandler::ListTasks(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const agent::TaskFilter filter{.status = request.Query("status"),
                                 .task_type = request.Query("task_type"),
                                 .parent_task_id = request.Query("parent_task_id")};
  const Paging paging = ReadPaging(request);
  // A task may carry long texts, so the page is read a batch at a time as it is sent.
  const auto found = TRY(tasks_.ListTaskIDs(request.context(), project, filter, paging));
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  db::ListedRows<model::TaskQueue, std::string> listed(tasks_.TasksOf(request.context(), project),
                                                       found.list, "task_id",
                                                       &model::TaskQueue::task_id);
  return answer.AddEach(found.list, [&](const std::string& id) { return listed.Read(id); });
}

Result<Reply> AgentHandler::GetTask(Request& request) {
  const std::string project = TRY(RequireProject(request));
  return Ok(TRY(tasks_.GetTask(request.context(), project, request.Param("task_id"))));
}

Result<Reply> AgentHandler::PauseTask(Request& request) {
  const auto task_id = TRY(OwnTaskID(request));
  TRY(tasks_.PauseTask(request.context(), task_id));
  return OkWithMsg("任务已暂停");
}

Result<Reply> AgentHandler::ResumeTask(Request& request) {
  const auto task_id = TRY(OwnTaskID(request));
  TRY(tasks_.ResumeTask(request.context(), task_id));
  return OkWithMsg("任务已恢复");
}

Result<Reply> AgentHandler::ModifyTask(Request& request) {
  const auto project = TRY(RequireProject(request));
  const auto task_id = TRY(OwnTaskID(request));
  auto fields = TRY_OR(request.Bind<JsonMap>(), AppError(kErrInternal, "请求参数无效"));
  request.ReleaseBody();
  TRY(CheckPriority(request, fields));
  TRY(tasks_.ModifyTask(request.context(), project, task_id, std::move(fields)));
  return OkWithMsg("任务已修改");
}

Result<Reply> AgentHandler::InjectInfo(Request& request) {
  const auto project = TRY(RequireProject(request));
  const auto task_id = TRY(OwnTaskID(request));
  auto body = TRY_OR(request.Bind<Injection>(Required(&Injection::info)),
                     AppError(kErrBindJSON, "info 不能为空"));
  request.ReleaseBody();
  TRY(tasks_.InjectInfo(request.context(), project, task_id, std::move(body.info)));
  return OkWithMsg("信息已注入");
}

Result<Reply> AgentHandler::ApproveTask(Request& request) {
  const auto task_id = TRY(OwnTaskID(request));
  TRY(tasks_.ApproveTask(request.context(), task_id, TRY(ReadDecision(request)).approver));
  return OkWithMsg("审批通过");
}

Result<Reply> AgentHandler::RejectTask(Request& request) {
  const auto task_id = TRY(OwnTaskID(request));
  const Decision decision = TRY(ReadDecision(request));
  TRY(tasks_.RejectTask(request.context(), task_id, decision.approver, decision.reason));
  return OkWithMsg("已拒绝");
}

Result<Reply> AgentHandler::GetTaskLogs(Request& request) {
  const auto task_id = TRY(OwnTaskID(request));
  // A line may be long, so the list is sent one line at a time.
  return StreamRows(request,
                    journal_.GetTaskLogs(request.context(), task_id, request.IntQuery("limit", 0)));
}

Result<Reply> AgentHandler::Decompose(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const auto goal = request.Bind<agent::GoalToEnqueue>(Required(&agent::GoalToEnqueue::goal));
  if (!goal) return http::JsonReply(http::kStatusBadRequest, {{"error", "goal is required"}});
  return Ok(TRY(tasks_.DecomposeAndEnqueue(request.context(), project, *goal)));
}

Result<std::string> AgentHandler::OwnTaskID(const Request& request) const {
  const std::string project = TRY(RequireProject(request));
  return tasks_.FindTaskID(request.context(), project, request.Param("task_id"));
}

}  // namespace loom::corvane::handler
