/*
 * Builds the agent task queue from one normalized configuration. The runner carries out build
 * tasks, the executor chooses from runner and gateway what it needs, and the engine dispatches to
 * the executor. One journal is shared by executor, engine and operations.
 */
#include "corvane/app/wiring/task_queue.h"

#include "base/log/log.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/agent/runtime/queue/knowledge_context.h"
#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::wiring {
namespace {

// Build tasks work in the base of all projects' directories, and see only their own project's.
std::function<agent::KestrixView(std::string_view)> ProjectViewIn(
    const std::string& base, const config::ProjectConfinement& confinement) {
  // WorkDirs is built once and kept in the closure; each call then asks it for the view of one
  // project id, so one function serves every task.
  return [dirs = tools::WorkDirs(base, confinement)](std::string_view project_id) {
    tools::WorkDirs::BaseView view = dirs.BaseViewFor(project_id);
    return agent::KestrixView{.hidden = std::move(view.hidden),
                              .shown = std::move(view.shown),
                              .held = std::move(view.held)};
  };
}

// Translates the agent settings into the engine's own configuration. The work directory and the
// project view are given the same base, as a view made for another base would not fit.
agent::EngineConfig EngineConfigOf(const Core& core) {
  const config::AgentConfig& settings = core.config.agent;
  return agent::EngineConfig{
      .max_concurrent = settings.max_concurrent,
      .schedule_interval = settings.schedule_interval,
      .task_timeout = settings.task_timeout,
      .kestrix = {.binary_path = settings.kestrix_binary,
                  .default_timeout = settings.kestrix_timeout,
                  .work_dir = settings.kestrix_work_dir,
                  .env = config::NamedEnvironment(settings.kestrix_env),
                  .confinement = core.confinement,
                  .session_log_dir = agent::DefaultSessionLogDir(),
                  .view_of = ProjectViewIn(settings.kestrix_work_dir, core.confinement)}}
      .Normalized();
}

}  // namespace

// The runner takes its part from the normalized config member, not from core, so it and the engine
// work with the same values.
TaskQueue::TaskQueue(Core& core, ModelAccess& models, AgentOrg& org)
    : config(EngineConfigOf(core)),
      journal(core.db, agent::EventBroadcaster(core.hub, core.clock)),
      kestrix(config.kestrix, core.clock),
      executor(kestrix, models.gateway, org.governor, journal,
               agent::KnowledgeContext(core.db, models.embeddings)),
      engine(config, core.db, executor, journal, core.clock),
      operations(core.db, core.row_room, engine, journal, agent::Decomposer(models.gateway)) {}

// A failed start is logged and not passed on, so the process continues without a started engine.
void TaskQueue::Start() { log::ErrorIfFailed(engine.Start(), "agent engine start failed"); }

}  // namespace loom::corvane::wiring
