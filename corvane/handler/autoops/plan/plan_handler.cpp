/*
 * Serves the HTTP routes that plan a task, edit its documents and queue it. Each route first
 * resolves the task in the path; those that need a model also check that one is configured before
 * they use it. The work itself goes to Planner, PlanningChat or the task's workspace, which holds
 * the documents that one step writes and a later one reads. Submitting and confirming end in
 * tasks_.Requeue, which gives the task its prompt. Errors leave through TRY, so a step that fails
 * skips those after it.
 */
#include "corvane/handler/autoops/plan/plan_handler.h"

#include "base/core/text.h"
#include "corvane/autoops/governance/planner/planner.h"
#include "corvane/autoops/governance/planner/prompts.h"
#include "corvane/handler/autoops/plan/planning_chat.h"
#include "corvane/handler/text_limit.h"

namespace loom::corvane::handler {
namespace {

using autoops::Planner;
using tools::DocName;

constexpr Duration kGenerateDocsLimit = 300s;

struct PlanChatRequest : ChatTurn {
  std::string phase;
};
JSON_FIELDS(PlanChatRequest, JSON_BASE(ChatTurn), phase);

struct ModifyChatRequest : ChatTurn {
  std::vector<std::string> warnings;
};
JSON_FIELDS(ModifyChatRequest, JSON_BASE(ChatTurn), warnings);

// Shared by three routes: the summary reads both fields, document generation reads just the name,
// and applying a review reads just the history.
struct StepRequest {
  std::vector<llm::Message> history;
  std::string software_name;
};
JSON_FIELDS(StepRequest, history, software_name);

struct SaveDocRequest {
  std::string content;
};
JSON_FIELDS(SaveDocRequest, content);

struct SubmitRequest {
  bool use_test_playbook = false;
  bool preview = false;
};
JSON_FIELDS(SubmitRequest, use_test_playbook, preview);

struct ConfirmRequest {
  std::string final_prompt;
  bool use_test_playbook = false;
};
JSON_FIELDS(ConfirmRequest, final_prompt, use_test_playbook);

// The task that the path names. Planning a task that is not there would fix a software name and
// make a workspace for it, so every route refuses it first.
Result<autoops::TaskRef> TaskOf(const Request& request, const autoops::PlannedTasks& tasks) {
  const auto project = TRY(MustProjectID(request));
  autoops::TaskRef task{project, request.Param("tid")};
  TRY(tasks.CheckExists(request.context(), task));
  return task;
}

// The wildcard in the route yields the rest of the path with its slash, so "/TAD/2-Payment-API.md"
// becomes "TAD/2-Payment-API.md", the form the workspace is asked for.
std::string DocNameOf(const Request& request) { return TrimPrefix(request.Param("name"), "/"); }

template <typename T>
Result<T> ReadBody(Request& request) {
  return TRY_OR(request.Bind<T>(), Fail(kErrBindJSON, error));
}

// A turn's conversation, which the client keeps, goes into the model's prompt whole.
template <typename T>
Result<T> ReadTurn(Request& request) {
  auto body = TRY(ReadBody<T>(request));
  TRY(CheckHistory("history", body.history));
  // StepRequest has no user_message, so for it this branch is dropped at compile time; the two
  // chat bodies inherit the field from ChatTurn and are checked.
  if constexpr (requires { body.user_message; }) {
    TRY(CheckTextLength("user_message", body.user_message, kMaxMessageChars));
  }
  return body;
}

Error Failed(std::string_view what, const Error& error) {
  return AppErrorf(kErrInternal, "{}: {}", what, error);
}

Json Done(const autoops::TaskWorkspace& workspace) {
  return {{"ok", true}, {"software_name", workspace.software_name()}};
}

}  // namespace

void PlanHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Post("/tasks/:tid/plan/chat", &PlanHandler::PlanChat);
  routes.Post("/tasks/:tid/plan/convo-summary", &PlanHandler::PlanConvoSummary);
  routes.Post("/tasks/:tid/plan/generate-docs", &PlanHandler::PlanGenerateDocs);
  routes.Get("/tasks/:tid/plan/docs/*name", &PlanHandler::PlanGetDoc);
  routes.Put("/tasks/:tid/plan/docs/*name", &PlanHandler::PlanSaveDoc);
  routes.Post("/tasks/:tid/plan/review-apply", &PlanHandler::PlanReviewApply);
  routes.Post("/tasks/:tid/plan/generate-modules", &PlanHandler::PlanGenerateModules);
  routes.Post("/tasks/:tid/plan/submit", &PlanHandler::PlanSubmit);
  routes.Post("/tasks/:tid/modify/chat", &PlanHandler::ModifyChat);
  routes.Post("/tasks/:tid/modify/confirm", &PlanHandler::ModifyConfirm);
}

// Callers run this before a stream is opened or a workspace is asked for, so a missing model is
// answered as a plain error.
Result<void> PlanHandler::RequireModel() const {
  if (!llm_.IsConfigured()) return AppError(kErrInternal, "模型路由未初始化");
  return {};
}

Result<Reply> PlanHandler::PlanChat(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  const auto body = TRY(ReadTurn<PlanChatRequest>(request));
  TRY(RequireModel());

  PlanningChat chat(request, llm_, body);
  // No intents are detected in this phase, so nothing is sent ahead of the model's answer and a
  // call that cannot start is still answered in the envelope.
  if (body.phase == "review") {
    return chat.Answer(autoops::ReviewChatPrompt(tasks_.WorkspaceFor(request.context(), task)));
  }
  // Every phase but "review" gets the align prompt, yet only the exact word "align" pays for a
  // detection call. An empty phase therefore goes straight to the answer, with no "intent" event.
  if (body.phase == "align") {
    chat.SendIntent(chat.DetectIntents(task, "plan: chat intents detect failed, fallthrough"));
  }
  return chat.Answer(autoops::AlignChatPrompt(tasks_.LoadOrEmpty(request.context(), task)));
}

Result<Reply> PlanHandler::PlanConvoSummary(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  const auto body = TRY(ReadTurn<StepRequest>(request));
  TRY(RequireModel());
  // The name given here sticks to the task: after a summary sent with "tea", steps that pass no
  // name still work in the folder tea.
  const auto workspace = tasks_.WorkspaceFor(request.context(), task, body.software_name);
  TRY_OR(Planner(llm_, workspace).GenerateConvoSummary(request.context(), body.history),
         Failed("生成对话摘要失败", error));
  return Ok({{"ok", true}});
}

Result<Reply> PlanHandler::PlanGenerateDocs(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  TRY(RequireModel());
  // The body is optional. One that is missing or does not parse counts as empty, which leaves the
  // choice of the software name to the workspace.
  const auto body = request.Bind<StepRequest>().value_or(StepRequest());
  // One deadline covers loading the task and both documents: if the PRD takes 280 s, the TAD has
  // 20 s left. Later calls must take `ctx`, not the request's own context, to be bound by it.
  const Context ctx = request.context().WithTimeout(kGenerateDocsLimit);
  const auto workspace = tasks_.WorkspaceFor(ctx, task, body.software_name);

  const Planner planner(llm_, workspace);
  const auto row = TRY_OR(tasks_.Load(ctx, task), Failed("生成 PRD 失败", error));
  // The PRD has to come first, because the prompt for the TAD quotes it in full from the
  // workspace.
  TRY_OR(planner.GeneratePRD(ctx, row), Failed("生成 PRD 失败", error));
  TRY_OR(planner.GenerateTAD(ctx), Failed("生成 TAD 失败", error));
  const std::string dir = TRY(workspace.Dir());
  return Ok(Done(workspace).Merge(
      {{"prd", dir + "/" + DocName::kPRD}, {"tad", dir + "/" + DocName::kTAD}}));
}

Result<Reply> PlanHandler::PlanGetDoc(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  const auto workspace = tasks_.WorkspaceFor(request.context(), task);
  const std::string name = DocNameOf(request);
  const auto content =
      TRY_OR(workspace.Read(name),
             error.Is(ErrorKind::kNotFound) ? Fail(kErrNotFound) : Failed("读取文档失败", error));
  return Ok({{"name", name}, {"software_name", workspace.software_name()}, {"content", content}});
}

Result<Reply> PlanHandler::PlanSaveDoc(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  const auto body = TRY(ReadBody<SaveDocRequest>(request));
  const auto workspace = tasks_.WorkspaceFor(request.context(), task);
  // A name that the workspace does not accept, such as notes.md, surfaces here as a failed write,
  // hence the invalid-request code.
  TRY_OR(workspace.Write(DocNameOf(request), body.content),
         AppErrorf(kErrInvalidRequest, "保存文档失败: {}", error));
  return Ok(Done(workspace));
}

Result<Reply> PlanHandler::PlanReviewApply(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  const auto body = TRY(ReadTurn<StepRequest>(request));
  TRY(RequireModel());
  const auto workspace = tasks_.WorkspaceFor(request.context(), task);
  TRY_OR(Planner(llm_, workspace).ReviewApply(request.context(), body.history),
         Failed("评审应用失败", error));
  return Ok({{"ok", true}});
}

Result<Reply> PlanHandler::PlanGenerateModules(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  TRY(RequireModel());
  const auto workspace = tasks_.WorkspaceFor(request.context(), task);
  TRY_OR(Planner(llm_, workspace).GenerateModules(request.context()),
         Failed("生成模块文档失败", error));
  return Ok(Done(workspace));
}

Result<Reply> PlanHandler::PlanSubmit(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  // Both flags default to false, so a request without a readable body is a real submission without
  // the test playbook.
  const auto body = request.Bind<SubmitRequest>().value_or(SubmitRequest());
  const Context& ctx = request.context();
  // A preview leaves the task's state alone, so it is allowed even for a task that has ended.
  if (!body.preview) TRY(tasks_.CheckNotTerminal(ctx, task));

  const auto workspace = tasks_.WorkspaceFor(ctx, task);
  const auto prompt = TRY(autoops::BuildFinalPrompt(workspace, body.use_test_playbook));
  // The prompt file is written for a preview too; what a preview leaves out is the requeue. Since
  // the write precedes the requeue, a task is not queued by this route unless its prompt file
  // could be written.
  TRY_OR(workspace.Write(DocName::kTaskPrompt, prompt), Failed("写入任务提示词失败", error));
  Json answer = Done(workspace).Set("prompt", prompt);
  if (body.preview) return Ok(answer.Set("preview", true));
  TRY(tasks_.Requeue(ctx, task, prompt, body.use_test_playbook));
  return Ok(std::move(answer));
}

Result<Reply> PlanHandler::ModifyChat(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  auto body = TRY(ReadTurn<ModifyChatRequest>(request));
  request.ReleaseBody();  // Long warnings are held beside as little as can be.
  TRY(RequireModel());

  // The chat keeps a reference to `body`, which must outlive it. Moving the warnings out further
  // down is harmless, as the chat sees only the ChatTurn part, its history and user message.
  PlanningChat chat(request, llm_, body);
  const auto intents = chat.DetectIntents(task, "modify: chat intents detect failed, fallthrough");
  // This has to precede SendIntent and Answer: a refused turn shows no "intent" event and its text
  // never reaches the answering prompt. A detection that failed reports no extraction, so that
  // turn goes on as usual.
  if (intents.extraction) return chat.RefuseExtraction();
  chat.SendIntent(intents);
  return chat.Answer(
      autoops::ModifyChatPrompt(request.context(), tasks_, task, std::move(body.warnings)));
}

Result<Reply> PlanHandler::ModifyConfirm(Request& request) {
  const auto task = TRY(TaskOf(request, tasks_));
  auto body = TRY(ReadBody<ConfirmRequest>(request));
  request.ReleaseBody();
  // Blankness is only tested, not trimmed away: " 改 " passes and is queued with its spaces.
  if (IsBlank(body.final_prompt)) return AppError(kErrValidation, "最终任务提示词不能为空");
  TRY(tasks_.Requeue(request.context(), task, std::move(body.final_prompt),
                     body.use_test_playbook));
  // Placed after the requeue, so a task that has already ended is refused above and gets no entry
  // from here.
  AppendChangeLog(db_, request,
                  {.entity_type = "task",
                   .entity_id = task.task_id,
                   .action = "modify_confirm",
                   .detail = {{"status", model::TaskStatus::kPending}},
                   .operator_name = std::string(middleware::kSystemOperator)});
  return Ok({{"ok", true}});
}

}  // namespace loom::corvane::handler
