/*
 * Starts agent runs on request, and lists, shows and stops them within the caller's project. A new
 * run passes through a fixed order of steps: the body is bound, the project is settled from the
 * request's verified identity, the lengths are checked, a configuration is looked up, and the run
 * then goes to the background or is waited for. The other routes take their project from the
 * request too and hand it on with each call.
 */
#include "corvane/handler/agentruntime/agent_run_handler.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/project_id.h"
#include "corvane/handler/row_stream.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/agent_config.h"
#include "corvane/model/agent_run.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::handler {
namespace {

using Mode = model::AgentRunMode;

struct RunRequest {
  std::string agent_id;
  std::string trigger_mode;
  std::string task_goal;
  std::string event_id;
  std::string config_id;
  // Zero means that the body claims no project.
  uint64_t project_id = 0;
  bool blocking = false;  // In the foreground, whatever the mode.
};
JSON_FIELDS(RunRequest, agent_id, trigger_mode, task_goal, event_id, config_id, project_id,
            blocking);

// The project that a new run works for. The body may repeat it as `claimed`.
Result<uint64_t> BoundProjectID(const Request& request, uint64_t claimed) {
  // The identity comes from the request's context and not from the body, so a caller cannot choose
  // a project by naming it.
  const std::string bound = Trim(llm::AttributionFrom(request.context()).project_id);
  if (bound.empty()) {
    log::Warn("agent run rejected: no HMAC-bound project identity", {{"path", request.LogPath()}});
    return AppError(
        kErrValidation,
        "运行未绑定项目：请求缺少 HMAC 验签后的 project_id，写类工具会被全部拒绝，已拒绝启动");
  }
  const uint64_t project = agent::ParseProjectID(bound);
  // Zero is the parser's sign of failure, so it is refused here and never reaches a run as a
  // project.
  if (project == 0) {
    log::Warn("agent run rejected: bound project_id is not parsable", {{"project_id", bound}});
    return AppErrorf(kErrValidation,
                     "运行未绑定项目：绑定的 project_id 无法解析为项目 ID（{}），已拒绝启动",
                     bound);
  }
  // With a bound project of 7, a claim of 7 or none at all passes, and a claim of 8 is refused.
  if (claimed != 0 && claimed != project) {
    log::Warn("agent run rejected: self-reported project_id mismatches bound project",
              {{"claimed_project_id", claimed}, {"project_id", project}});
    return AppError(kErrForbidden, "请求体 project_id 与本实例绑定项目不一致，拒绝启动运行");
  }
  return project;
}

// The run keeps these ids and its trigger: one longer than its column is refused before it is
// copied on, or looked up.
Result<void> CheckLengths(const RunRequest& body) {
  // `config_id` is left out on purpose of this check: one that is too long is not refused but
  // ignored by the lookup.
  const auto& runs = model::AgentRun::Table();
  TRY(db::CheckTextLength(runs, "agent_id", body.agent_id));
  TRY(db::CheckTextLength(runs, "trigger_mode", body.trigger_mode));
  return db::CheckTextLength(runs, "event_id", body.event_id);
}

// A configuration id longer than the column can name none, and so picks the agent's own.
std::string_view LookedUpConfigID(const RunRequest& body) {
  const bool fits =
      db::CheckTextLength(model::AgentConfig::Table(), "config_id", body.config_id).has_value();
  return fits ? std::string_view(body.config_id) : std::string_view();
}

}  // namespace

void AgentRunHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/agent-runs", this);
  routes.Post("", &AgentRunHandler::Create);
  routes.Get("", &AgentRunHandler::List);
  routes.Get("/:run_id", &AgentRunHandler::Get);
  routes.Post("/:run_id/stop", &AgentRunHandler::Stop);
  // The status route lies outside `/agent-runs`, so it needs a group of its own.
  groups.api.Group("/agents", this).Get("/status", &AgentRunHandler::ListAgentStatus);
}

Result<Reply> AgentRunHandler::Create(Request& request) {
  const Context& ctx = request.context();
  auto body =
      TRY(request.Bind<RunRequest>(Required(&RunRequest::agent_id, &RunRequest::task_goal)));
  const uint64_t project = TRY(BoundProjectID(request, body.project_id));
  TRY(CheckLengths(body));
  request.ReleaseBody();  // A long goal goes to the model beside as little as can be.
  // The lookup reads `body`, so it must come before its texts are moved into the options below.
  const auto config =
      configs_.FindForRun(ctx, LookedUpConfigID(body), body.agent_id, VerifiedProjectID(request));
  agent::RunOptions options{.agent_id = std::move(body.agent_id),
                            .trigger_mode = std::move(body.trigger_mode),
                            .task_goal = std::move(body.task_goal),
                            .event_id = std::move(body.event_id),
                            .project_id = project,
                            .requested = true};
  // A run needs no configuration: without one it goes on with an empty agent name and
  // configuration id.
  if (config) {
    options.agent_name = config->agent_name;
    options.config_id = config->config_id;
  }

  // A run goes to the background when it names a mode other than the foreground and does not ask
  // to block. An empty mode therefore waits for the result, and so does any mode with `blocking`
  // set.
  if (!body.blocking && !IsOneOf(options.trigger_mode, {"", Mode::kForeground})) {
    const std::string run_id = TRY(runs_.RunBackground(ctx, options));
    return Ok({{"run_id", run_id}, {"status", model::AgentRunStatus::kRunning}});
  }
  // Replaces an empty mode, or the one that `blocking` overrode, so that the run carries the mode
  // it is really run in.
  options.trigger_mode = Mode::kForeground;
  const agent::FinishedRun finished = runs_.RunForeground(ctx, options);
  // A failed outcome is answered as an error, and the run itself is then not sent.
  TRY(finished.outcome);
  return Ok(finished.run);
}

Result<Reply> AgentRunHandler::List(Request& request) {
  const uint64_t project = TRY(RequireProjectNumber(request));
  const auto runs = runs_.ListRuns(request.context(), request.Query("agent_id"),
                                   request.IntQuery("limit", 0), project);
  return TRY(StreamRows(request, runs), "list runs");
}

Result<Reply> AgentRunHandler::Get(Request& request) {
  const uint64_t project = TRY(RequireProjectNumber(request));
  // A missing run is turned into the interface's own not-found error, while other errors pass
  // unchanged.
  return Ok(TRY_OR(runs_.GetRun(request.context(), request.Param("run_id"), project),
                   error.Is(ErrorKind::kNotFound) ? Fail(kErrNotFound) : error));
}

Result<Reply> AgentRunHandler::Stop(Request& request) {
  const uint64_t project = TRY(RequireProjectNumber(request));
  // The project goes along with the run's id, which the caller supplies and which alone says
  // nothing about whose run it is.
  TRY(runs_.Stop(request.Param("run_id"), project));
  return OkWithMsg("运行已停止");
}

Result<Reply> AgentRunHandler::ListAgentStatus(Request& request) {
  return Ok(coordinator_.ListRunningAgents(TRY(RequireProject(request))));
}

}  // namespace loom::corvane::handler
