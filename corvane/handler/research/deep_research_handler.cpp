/*
 * Answers the research task routes: it takes the project from the signature, leaves changes to the
 * service and reads tasks, sources and reports from the repository. Reads of one task go through
 * NamedTask, which compares the stored project with the verified one. Converting and cancelling
 * skip that read and hand the verified project to the service along with the id. The list reads
 * ids first and then task by task, so it may fail when part of the answer is already sent.
 */
#include "corvane/handler/research/deep_research_handler.h"

#include "base/http/stream.h"
#include "base/log/log.h"
#include "corvane/handler/text_limit.h"

namespace loom::corvane::handler {
namespace {}  // namespace

void DeepResearchHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/research/tasks", this);
  routes.Post("", &DeepResearchHandler::CreateTask);
  routes.Get("", &DeepResearchHandler::List);
  routes.Get("/:task_id", &DeepResearchHandler::Get);
  routes.Get("/:task_id/report", &DeepResearchHandler::GetReport);
  routes.Post("/:task_id/convert", &DeepResearchHandler::ConvertToTask);
  routes.Post("/:task_id/cancel", &DeepResearchHandler::Cancel);
}

Result<model::DeepResearchTask> DeepResearchHandler::NamedTask(const Request& request) const {
  const std::string project = TRY(RequireProject(request));
  // Whatever makes the lookup fail is answered as not found, with the cause passed along. A task
  // that exists but belongs to another project is answered as forbidden instead.
  auto task = TRY_OR(tasks_.GetTask(request.context(), request.Param("task_id")),
                     Fail(kErrNotFound, error));
  if (task.project_id != project) return Fail(kErrForbidden);
  return task;
}

Result<Reply> DeepResearchHandler::CreateTask(Request& request) {
  using research::StartResearchRequest;
  const std::string project = TRY(RequireProject(request));
  auto body = TRY_OR(request.Bind<StartResearchRequest>(Required(&StartResearchRequest::topic)),
                     Fail(kErrBindJSON, error));
  request.ReleaseBody();  // A long list of bases is bound; the text it came in is no more needed.
  TRY(CheckTextLength("topic", body.topic, kMaxTopicChars));
  // Overwrites whatever the body may have put there, so that the company comes from the signature
  // alone. It is empty when the signature carries none.
  body.company_id = VerifiedCompanyID(request);
  return Ok(
      TRY(WithCode(kErrValidation, service_.Start(request.context(), project, std::move(body)))));
}

Result<Reply> DeepResearchHandler::List(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const Paging paging = ReadPaging(request);
  const auto failure = [](const Error& error) {
    return AppErrorf(kErrInternal, "查询研究任务列表失败: {}", error);
  };
  // A task's list of bases may be long, so the page is sent one task at a time.
  const auto found = TRY_OR(
      tasks_.ListTaskIDs(request.context(), project, paging.page, paging.per_page), failure(error));
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  for (const std::string& id : found.list) {
    auto task = tasks_.GetTask(request.context(), id);
    // The page then holds fewer tasks than ids were read, while the total keeps the count taken
    // before.
    if (!task && task.error().Is(ErrorKind::kNotFound)) continue;  // Deleted meanwhile.
    // As long as nothing is sent, a failure can still become an ordinary error answer. Later it
    // can only be logged and the answer broken off.
    if (!task && !answer.started()) return failure(task.error());
    if (!task) {
      log::Error("research list: reading a listed task failed", {{"error", task.error()}});
      return answer.Abandon();
    }
    answer.Add(Json(*std::move(task)));
  }
  return answer.Finish();
}

Result<Reply> DeepResearchHandler::Get(Request& request) {
  auto task = TRY(NamedTask(request));
  const auto sources = TRY_OR(tasks_.ListSources(request.context(), task.task_id),
                              AppErrorf(kErrInternal, "查询来源失败: {}", error));
  Json answer = Json::Object();
  // Moves the task away, so the sources, which are looked up by its id, have to be read before
  // this.
  answer.Set("task", Json(std::move(task)));
  answer.Set("sources", sources);
  return Ok(std::move(answer));
}

Result<Reply> DeepResearchHandler::GetReport(Request& request) {
  const uint64_t report_id = TRY(NamedTask(request)).report_id;
  // 0 stands for a task whose report is not written yet, so no lookup is tried for it.
  if (report_id == 0) return AppError(kErrNotFound, "报告尚未生成");
  return Ok(TRY_OR(tasks_.GetReport(request.context(), report_id), Fail(kErrNotFound, error)));
}

Result<Reply> DeepResearchHandler::ConvertToTask(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const std::string id = request.Param("task_id");
  const std::string made =
      TRY(WithCode(kErrValidation, service_.ConvertToTask(request.context(), project, id)));
  return Ok({{"task_id", id}, {"auto_ops_task_id", made}});
}

Result<Reply> DeepResearchHandler::Cancel(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const std::string id = request.Param("task_id");
  TRY(WithCode(kErrValidation, service_.Cancel(request.context(), project, id)));
  return Ok({{"task_id", id}, {"status", "cancelled"}});
}

}  // namespace loom::corvane::handler
