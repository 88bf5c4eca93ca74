/*
 * Serves the routes that create, list, edit, delete and resume a project's tasks, and the one that
 * lists the models. Each handler verifies the project before anything else, reads the body,
 * releases it, and only then starts the work, which lies in the autoops functions and the project
 * manager. Creating and editing add their audit row here, after the change has succeeded; deleting
 * and resuming hand the operator on instead.
 */
#include "corvane/handler/autoops/tasks/task_handler.h"

#include <optional>
#include <utility>

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/json/raw.h"
#include "base/json/text_list.h"
#include "corvane/autoops/tasks/task_editor.h"
#include "corvane/handler/autoops/leniency.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/model/auto_ops_task.h"

namespace loom::corvane::handler {
namespace {

// A type of its own, so that the body can use its own keys, "desc" and "time_limit", while the
// answer is still written as a ScheduleTask with "description" and "time_limit_sec".
struct NewTask : autoops::ScheduleTask {};
JSON_FIELDS(NewTask, name, JSON_KEY(description, "desc"), done_when, priority, engine_type,
            prompt_override, role_id, model, task_kind, ref_task_id, time_slice_weight,
            JSON_KEY(time_limit_sec, "time_limit"), kb_ids, use_test_playbook);

// The same, its knowledge bases kept as the text of their list as it is read.
struct ListedNewTask : NewTask {
  // Has no value when the body gives no kb_ids, which is not the same as the text "[]".
  std::optional<json::EncodedTexts> listed;
};
JSON_FIELDS(ListedNewTask, JSON_BASE(NewTask), JSON_KEY(listed, "kb_ids"));

// A new task, and the text of its list of knowledge bases where that holds any: a list of texts is
// written as its text while it is read, so that a long one is held once beside the body. Any other
// body is read as the task itself, and refused as it would be.
Result<std::pair<autoops::ScheduleTask, std::string>> ReadNewTask(Request& request) {
  // A failure here is not reported: the body is read again below, and the error of that second
  // reading is the one the client gets. The list ["k", 1], for instance, fails both times and ends
  // as a validation error. The body must therefore not be released before this function returns.
  if (auto listed = request.Bind<ListedNewTask>(); listed) {
    if (!listed->listed) return std::pair{autoops::ScheduleTask(std::move(*listed)), std::string()};
    std::string text = std::move(*listed->listed).Take();
    // An empty list goes on to the plain reading, so that an empty text in the returned pair means
    // there is no list to store or to answer.
    if (text != "[]") return std::pair{autoops::ScheduleTask(std::move(*listed)), std::move(text)};
  }
  auto task = TRY_OR(request.Bind<NewTask>(), Fail(kErrValidation, error));
  return std::pair{autoops::ScheduleTask(std::move(task)), std::string()};
}

struct ListedTask : model::AutoOpsTask {};
// Every field here must be among the columns that ListTasks selects. One that is left out there
// would be answered with its default, not with what is stored.
JSON_FIELDS(ListedTask, task_id, name, desc, role_id, priority, engine_type, task_kind, model,
            ref_task_id, use_test_playbook, finished, time_slice_weight, interrupt_reason,
            resume_mode, status, created_at);

struct DeleteTaskRequest {
  std::string reason;
};
JSON_FIELDS(DeleteTaskRequest, reason);

struct ResumeTaskRequest {
  std::string decision;  // "force" does without an assessment.
  std::string context_note;
};
JSON_FIELDS(ResumeTaskRequest, decision, context_note);

// The result may be a view of the argument itself, for a provider with no display name here, so it
// must not outlive the name passed in.
std::string_view ProviderDisplayName(std::string_view provider) {
  if (provider == "deepseek") return "DeepSeek";
  if (provider == "glm") return "智谱 GLM";
  return provider;
}

}  // namespace

void AutoOpsTaskHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Post("/tasks", &AutoOpsTaskHandler::CreateTask);
  routes.Get("/tasks", &AutoOpsTaskHandler::ListTasks);
  routes.Put("/tasks/:tid", &AutoOpsTaskHandler::UpdateTask);
  routes.Delete("/tasks/:tid", &AutoOpsTaskHandler::DeleteTask);
  routes.Post("/tasks/:tid/resume", &AutoOpsTaskHandler::ResumeTask);
  routes.Get("/models", &AutoOpsTaskHandler::ListModels);
}

Result<Reply> AutoOpsTaskHandler::CreateTask(Request& request) {
  const auto project = TRY(MustProjectID(request));
  auto [task, listed] = TRY(ReadNewTask(request));
  request.ReleaseBody();
  if (task.name.empty()) return Fail(kErrValidation);
  // The priority gets its default before the length checks and the audit row, so both see the
  // value that is stored.
  if (task.priority.empty()) task.priority = model::TaskPriority::kP1;
  if (!task.engine_type.empty()) TRY(autoops::RequireKnownEngine(task.engine_type));
  const auto& tasks = model::AutoOpsTask::Table();
  // Checked ahead of the insert, so that an overlong text is refused with the name of its column.
  // The pairs hold pointers, so a long text is measured without being copied.
  for (const auto& [column, text] : {std::pair{"name", &task.name},
                                     {"priority", &task.priority},
                                     {"role_id", &task.role_id},
                                     {"model", &task.model},
                                     {"task_kind", &task.task_kind},
                                     {"ref_task_id", &task.ref_task_id}}) {
    TRY(db::CheckTextLength(tasks, column, *text));
  }
  // Must come before the audit row, which needs the task_id that the task has only once it is
  // created. A null pointer says that there is no list.
  TRY(projects_.CreateTask(request.context(), project, task, listed.empty() ? nullptr : &listed));
  AppendChangeLog(
      db_, request,
      {"task", task.task_id, "create", {{"name", task.name}, {"priority", task.priority}}});
  if (listed.empty()) return Ok(std::move(task));
  // The list answered where it stands in the task, as the text that was kept.
  task.kb_ids = {""};
  // The single empty text is a placeholder: an empty list is left out of the encoded task, and
  // Find would then have no member to replace.
  Json answer(std::move(task));
  *answer.Find("kb_ids") = Json(TRY(RawJson::Adopt(std::move(listed))));
  return Ok(std::move(answer));
}

// Leaves the long text columns unread, since a list does not show them. Filters that are not given
// do not narrow the query, and the id settles the order of tasks created at the same instant, so
// that paging stays stable.
Result<Reply> AutoOpsTaskHandler::ListTasks(Request& request) {
  const auto tasks = TRY(RowsOf(request))
                         .Of<model::AutoOpsTask>()
                         .Select(model::AutoOpsTask::Table().ColumnsBut(
                             {"done_when", "prompt_override", "kb_ids", "reason"}))
                         .WhereIfSet("status = ?", request.Query("status"))
                         .WhereIfSet("priority = ?", request.Query("priority"))
                         .WhereIfSet("task_kind = ?", request.Query("task_kind"))
                         .Order("created_at DESC, id DESC");
  // A failed query is no error to the client: a failed count gives a total of 0, and a failed find
  // an empty list.
  return PageOrEmpty<ListedTask>(request, tasks, ReadPaging(request),
                                 {.count = "任务列表：Count 查询失败，total 将返回 0",
                                  .find = "ListTasks：Find 查询任务列表失败，返回列表为空"});
}

Result<Reply> AutoOpsTaskHandler::UpdateTask(Request& request) {
  const auto rows = TRY(RowsOf(request));
  const std::string task_id = request.Param("tid");
  const auto edit = TRY(request.Bind<autoops::TaskEdit>());
  request.ReleaseBody();
  auto outcome = TRY(projects_.EditTask(rows, task_id, edit));
  // The written fields are taken out of the outcome and replaced by null, because the outcome
  // itself is still needed for a close.
  AppendChangeLog(db_, request, {"task", task_id, "update", std::exchange(outcome.written, {})});
  // Set only when the edit closed the task. The follow-up of a close, such as detaching its
  // schedule slots, comes after the edit is stored.
  if (!outcome.closed_as.empty()) {
    autoops::ConcludeManualClose(rows, task_id, outcome, edit.status_reason,
                                 AuditOperator(request));
  }
  return Ok({{"task_id", task_id}, {"updated", true}});
}

Result<Reply> AutoOpsTaskHandler::DeleteTask(Request& request) {
  const auto rows = TRY(RowsOf(request));
  const std::string task_id = request.Param("tid");
  // The body is optional: without one the reason is simply empty.
  const auto body = BodyOrEmpty<DeleteTaskRequest>(request);
  request.ReleaseBody();
  TRY(autoops::AbandonPlannedTask(rows, task_id, body.reason, AuditOperator(request)));
  return Ok({{"task_id", task_id}, {"deleted", true}});
}

Result<Reply> AutoOpsTaskHandler::ResumeTask(Request& request) {
  const auto rows = TRY(RowsOf(request));
  const std::string task_id = request.Param("tid");
  auto body = BodyOrEmpty<ResumeTaskRequest>(request);
  request.ReleaseBody();
  // Only "force" uses the context note and skips the assessor; any other decision, an empty one
  // included, is assessed. The mode that comes back is answered both as the recommendation and as
  // the mode in effect.
  const std::string mode =
      TRY(body.decision == "force"
              ? autoops::ForceResumeTask(rows, task_id, std::move(body.context_note),
                                         AuditOperator(request))
              : autoops::ResumeTask(rows, resumer_, task_id));
  return Ok({{"task_id", task_id},
             {"recommendation", mode},
             {"resume_mode", mode},
             {"human_decision", "approve"}});
}

// A provider without a key is never registered.
Result<Reply> AutoOpsTaskHandler::ListModels(Request& request) {
  // The models do not depend on the project, but the caller must still have a verified one.
  TRY(MustProjectID(request));
  Json models = Json::Array();
  for (const llm::ProviderInfo& provider : router_.ListProviders()) {
    models.Push(
        {{"provider", provider.name},
         {"model", provider.model},
         {"label", fmt::format("{} ({})", ProviderDisplayName(provider.name), provider.model)}});
  }
  return Ok(models);
}

Result<autoops::ProjectRows> AutoOpsTaskHandler::RowsOf(const Request& request) const {
  const auto project = TRY(MustProjectID(request));
  return autoops::ProjectRows(request.context().Detached(), db_, project);
}

}  // namespace loom::corvane::handler
