/*
 * Builds the run manager with its scheduler and coordinator, and governs when they begin and end
 * work. Construction clears up after the last process and sets the hooks, Start sets the timed
 * work going, and Stop ends it.
 */
#include "corvane/app/wiring/agent_runs.h"

#include "base/log/log.h"
#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/optimization.h"
#include "corvane/app/wiring/workspace.h"

namespace loom::corvane::wiring {

AgentRuns::AgentRuns(Core& core, ModelAccess& models, Workspace& workspace, AgentOrg& org,
                     Optimization& optimization)
    : configs(core.db),
      manager(core.db, core.row_room,
              {.llm = models.gateway,
               .tools = models.tool_registry,
               .configs = configs,
               .governor = org.governor,
               .trust = org.trust,
               .arbitrator = org.arbitrator},
              agent::EventBroadcaster(core.hub, core.clock), core.clock),
      scheduler(core.config.scheduler.enabled
                    ? std::make_unique<agent::AgentScheduler>(core.db, manager, configs, core.clock)
                    : nullptr),
      coordinator(manager, configs, core.clock),
      config_handler(core.db, core.row_room, scheduler.get(), workspace.sandbox) {
  // Done before Start, while the scheduler and coordinator have begun nothing. A failure is logged
  // and the engine goes on.
  log::ErrorIfFailed(manager.RecoverOrphanRuns(Context::Background()),
                     "agent_runs 启动清扫失败：上次进程遗留的 pending/running 行仍会显示为执行中，"
                     "需人工核对后重试");
  manager.SetOptCallback([&optimization](const model::AgentRun& run) {
    optimization.manager.OnAgentRunComplete(run);
  });
  // Set afterwards because the two need each other: the coordinator's constructor already takes
  // the manager.
  manager.SetCoordinator(coordinator);
}

void AgentRuns::BindRoutes(const handler::RouteGroups& groups) {
  config_handler.BindRoutes(groups);
  run_handler.BindRoutes(groups);
}

void AgentRuns::Start() {
  // Null when the configuration switches the scheduler off. The coordinator starts either way.
  if (scheduler) {
    log::ErrorIfFailed(scheduler->Start(on_duty.context()), "agent scheduler start failed");
  }
  log::ErrorIfFailed(coordinator.Start(on_duty.context()), "agent coordinator start failed");
}

void AgentRuns::Stop() {
  // The coordinator is declared after the manager and so destroyed before it, which is why the
  // destructor calls Stop while both still exist.
  manager.Shutdown();
  on_duty.Cancel();
}

}  // namespace loom::corvane::wiring
