/*
 * Serves the run configurations of one project: each route first settles which project the request
 * speaks for, and then reads or changes only what belongs to it. Reads go through the loader,
 * edits through the editor and XML through the importer, whose files are first held and opened by
 * the sandbox. After a successful change the scheduler is reloaded before the reply is built.
 * Errors that would reveal another project's configuration are turned into a plain not-found.
 */
#include "corvane/handler/agentruntime/agent_config_handler.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/handler/row_stream.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::handler {
namespace {

struct CreateRequest : agent::ConfigFields {
  std::optional<std::string> project_id;
};
JSON_FIELDS(CreateRequest, JSON_BASE(agent::ConfigFields), project_id);

// The two ids may be repeated, but not changed. They count only as text.
struct UpdateRequest : agent::ConfigFields {
  Json project_id;
  Json config_id;
};
JSON_FIELDS(UpdateRequest, JSON_BASE(agent::ConfigFields), project_id, config_id);

struct ImportRequest {
  std::string file_path;
  std::string xml_content;
};
JSON_FIELDS(ImportRequest, file_path, xml_content);

// Optional because here a missing value has a meaning of its own: it flips the stored state.
struct ToggleRequest {
  std::optional<bool> enabled;
};
JSON_FIELDS(ToggleRequest, enabled);

// What lies outside the project does not exist.
Error ScopeFailure(const Error& error) {
  // Both causes get the same answer, so a caller cannot learn that a configuration exists
  // elsewhere. Other errors pass through unchanged.
  const bool hidden = error.Is(agent::kErrConfigNotFound) || error.Is(agent::kErrEmptyProjectScope);
  return hidden ? Fail(kErrNotFound) : error;
}

// An id may be absent, blank or equal to the stored one after trimming. With a stored project of
// "7", both "" and " 7 " pass, while "8" is refused.
Result<void> RefuseChangedIDs(const UpdateRequest& body, const model::AgentConfig& stored) {
  if (!IsOneOf(TrimmedView(body.project_id.StringView()), {"", stored.ProjectScope()})) {
    return AppError(kErrValidation,
                    "project_id 不可通过更新接口修改（配置的项目归属变更请删除后重建）");
  }
  if (!IsOneOf(TrimmedView(body.config_id.StringView()), {"", stored.config_id})) {
    return AppError(kErrValidation, "config_id 不可通过更新接口修改（它是这张配置的反查锚点）");
  }
  return {};
}

}  // namespace

void AgentConfigHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/agent-configs", this);
  routes.Get("", &AgentConfigHandler::List);
  routes.Post("/import", &AgentConfigHandler::Import);
  routes.Post("", &AgentConfigHandler::Create);
  routes.Get("/:config_id", &AgentConfigHandler::Get);
  routes.Put("/:config_id", &AgentConfigHandler::Update);
  routes.Delete("/:config_id", &AgentConfigHandler::Delete);
  routes.Post("/:config_id/toggle", &AgentConfigHandler::Toggle);
}

Result<Reply> AgentConfigHandler::List(Request& request) {
  const std::string project = TRY(RequireProject(request));
  // Only the exact text "true" filters; "1" or "True" lists everything.
  const bool enabled_only = request.Query("enabled_only") == "true";
  const auto configs = TRY(configs_.ListConfigsInProject(request.context(), project, enabled_only));
  // A configuration may carry long prompts, so the list is sent one configuration at a time.
  const auto shown = [&](model::AgentConfig config) {
    return editor_.WithIdentity(request.context(), std::move(config));
  };
  return TRY(StreamRows(request, configs, shown), "list configs in project {} failed", project);
}

Result<Reply> AgentConfigHandler::Import(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const auto body = TRY(request.Bind<ImportRequest>());
  if (body.file_path.empty() && body.xml_content.empty()) {
    return AppError(kErrValidation, "file_path 或 xml_content 至少提供一个");
  }
  // When both sources are sent, the file is imported and xml_content is ignored.
  std::optional<tools::WorkspacePath> file;
  // The path is checked and held here, before anything is opened, and stays held in `file` until
  // the method returns.
  if (!body.file_path.empty()) file = TRY(ProjectFile(request, project, body.file_path));
  const auto imported =
      file ? ImportFile(request, project, *file)
           : importer_.LoadFromContent(request.context(), body.xml_content, project);
  // Logged before TRY, which leaves the method on a failure.
  log::ErrorIfFailed(imported, "xml import agent configs failed", {{"project_id", project}});
  const agent::XMLImportResult tally = TRY(imported);
  ReloadScheduler(request);

  // Created and updated count configurations by what happened to them; bound and unbound count
  // them by whether an employee of that name was found. Two new agents with one match read as 2,
  // 0, 1 and 1.
  const std::string message = fmt::format(
      "配置导入成功：新建 {} 条、更新 {} 条；其中 {} 条已绑定本项目员工，"
      "{} 条无同名员工（暂不可用于事件派单）",
      tally.created, tally.updated, tally.bound, tally.unbound);
  // Unbound configurations do not fail the import, so the log is where an operator can notice
  // them.
  if (tally.unbound > 0) log::Warn(message, {{"project_id", project}, {"unbound", tally.unbound}});
  return OkWithMsg(message, tally);
}

namespace {

// The sandbox takes the project from the run scope of the context, so a call made with the bare
// request context would not name this project.
Context InProject(const Request& request, std::string_view project) {
  return request.context().With(llm::RunScope{.project_id = std::string(project)});
}

// One answer for whatever lies outside, so that it tells nothing of the host's files.
Error OutsideTheProject(std::string_view project, const Error& refusal) {
  // The true reason goes to the log alone, with the project it concerns.
  log::Warn("agent config import refused a path outside the project directory",
            {{"project_id", project}, {"error", refusal}});
  return AppError(kErrValidation, "file_path 必须是本项目工作目录内的文件");
}

}  // namespace

Result<tools::WorkspacePath> AgentConfigHandler::ProjectFile(const Request& request,
                                                             std::string_view project,
                                                             std::string_view path) const {
  // Whatever the refusal was, the caller sees the one fixed message.
  return TRY_OR(sandbox_.HoldWorkspacePathIn(InProject(request, project), path),
                OutsideTheProject(project, error));
}

Result<agent::XMLImportResult> AgentConfigHandler::ImportFile(
    const Request& request, std::string_view project, const tools::WorkspacePath& file) const {
  auto opened = sandbox_.OpenWorkspaceFile(InProject(request, project), file);
  // Opening can still refuse a path that was accepted before, for instance when it leads into
  // another project's directory. That case must give the same answer as a path outside, while
  // other failures are reported as read errors.
  if (!opened && opened.error().Is(tools::kErrSiblingProject))
    return OutsideTheProject(project, opened.error());
  if (!opened) return opened.error().Wrap("read xml file failed");
  // Reads from the file that was opened rather than opening the path again, so a link swapped in
  // meanwhile cannot change what is imported.
  return importer_.LoadFromFile(request.context(), *opened, file.real, project);
}

Result<Reply> AgentConfigHandler::Create(Request& request) {
  const std::string project = TRY(RequireProject(request));
  auto body = TRY(request.Bind<CreateRequest>());
  request.ReleaseBody();
  // A missing project_id is accepted and means the verified project. With project "7", " 7 "
  // passes and "8" is forbidden.
  if (body.project_id && TrimmedView(*body.project_id) != project) {
    return AppError(kErrForbidden, "不能给其他项目创建运行配置");
  }
  auto created = editor_.Create(request.context(), project, std::move(body));
  // Errors that carry an application answer already tell the caller what was wrong; only the
  // others are logged. This must precede the TRY below, which moves the result out.
  if (!created && !created.error().app()) log::ErrorIfFailed(created, "create agent config failed");
  auto config = editor_.WithIdentity(request.context(), TRY(std::move(created)));
  ReloadScheduler(request);
  log::Info("运行配置已创建（运行身份=本项目在册员工）", {{"config_id", config.config_id},
                                                          {"agent_id", config.agent_id},
                                                          {"project_id", project},
                                                          {"run_mode", config.run_mode}});
  return Ok(std::move(config));
}

Result<Reply> AgentConfigHandler::Get(Request& request) {
  return Ok(editor_.WithIdentity(request.context(), TRY(OwnConfig(request))));
}

Result<Reply> AgentConfigHandler::Update(Request& request) {
  const std::string project = TRY(RequireProject(request));
  // Reads the body in a step of its own, so that a failure to read it gets its own message and is
  // not taken for malformed JSON.
  TRY_OR(request.Body(), AppErrorf(kErrBindJSON, "读取请求体失败: {}", error));
  auto body = TRY(request.Bind<UpdateRequest>());
  request.ReleaseBody();
  // The settings suffice here, since the check compares ids only; the long texts are not loaded.
  const auto stored = TRY(OwnSettings(request));
  TRY(RefuseChangedIDs(body, stored));
  // Filled by the update with the long texts as they were kept. `body` is moved into the same
  // call, so these cannot be taken from it afterwards.
  model::AgentConfig sent;
  TRY_OR(editor_.Update(request.context(), stored, std::move(body), sent), ScopeFailure(error));
  ReloadScheduler(request);

  // A long text that was just written is answered as it was kept, rather than read back.
  constexpr auto kMessage = "配置已更新";
  // Names the columns that the read below leaves out. After an update of xml_content alone, the
  // list holds just that name, and system_prompt still comes from the row.
  std::vector<std::string_view> unread;
  if (!sent.system_prompt.empty()) unread.push_back("system_prompt");
  if (!sent.xml_content.empty()) unread.push_back("xml_content");
  auto updated = configs_.GetByConfigIDInProject(request.context(), request.Param("config_id"),
                                                 project, unread);
  // The change is already stored at this point, so a failed read must not be reported as a failed
  // update; the reply merely goes without the configuration.
  if (!updated) return OkWithMsg(kMessage);
  // Puts back what the read skipped. The conditions must match those that filled `unread`, or a
  // text would be missing from the answer.
  if (!sent.system_prompt.empty()) updated->system_prompt = std::move(sent.system_prompt);
  if (!sent.xml_content.empty()) updated->xml_content = std::move(sent.xml_content);
  return OkWithMsg(kMessage, editor_.WithIdentity(request.context(), std::move(*updated)));
}

Result<Reply> AgentConfigHandler::Delete(Request& request) {
  const std::string project = TRY(RequireProject(request));
  // Deleting within the project is what protects others: an id of another project ends as not
  // found.
  TRY_OR(configs_.DeleteConfigInProject(request.context(), request.Param("config_id"), project),
         ScopeFailure(error));
  ReloadScheduler(request);
  return OkWithMsg("配置已删除");
}

Result<Reply> AgentConfigHandler::Toggle(Request& request) {
  const auto config = TRY(OwnSettings(request));
  const auto body = request.BindOptional<ToggleRequest>().value_or(ToggleRequest());
  // Without a value in the body the stored state is inverted, so a bare request turns an enabled
  // configuration off. An explicit value sets the state, and repeating it changes nothing.
  const bool enabled = body.enabled.value_or(!config.enabled);
  TRY_OR(configs_.UpdateConfigInProject(request.context(), config.config_id, config.ProjectScope(),
                                        {{"enabled", enabled}}),
         ScopeFailure(error));
  ReloadScheduler(request);
  return OkWithMsg("配置状态已切换", {{"config_id", config.config_id}, {"enabled", enabled}});
}

Result<model::AgentConfig> AgentConfigHandler::OwnConfig(const Request& request) const {
  const std::string project = TRY(RequireProject(request));
  // Only errors of the lookup are translated; a failure to establish the project is returned as it
  // is.
  return TRY_OR(
      configs_.GetByConfigIDInProject(request.context(), request.Param("config_id"), project),
      ScopeFailure(error));
}

Result<model::AgentConfig> AgentConfigHandler::OwnSettings(const Request& request) const {
  const std::string project = TRY(RequireProject(request));
  // For callers that need the ids or the enabled flag and would load long prompts for nothing.
  return TRY_OR(configs_.GetSettingsByConfigIDInProject(request.context(),
                                                        request.Param("config_id"), project),
                ScopeFailure(error));
}

void AgentConfigHandler::ReloadScheduler(const Request& request) const {
  // Null when scheduling is switched off; the change is then stored and nothing else has to
  // follow.
  if (!scheduler_) return;
  scheduler_->Reload(request.context());
  log::Info("agent scheduler reloaded after config change");
}

}  // namespace loom::corvane::handler
