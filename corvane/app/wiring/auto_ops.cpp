/*
 * Assembles the engine that runs projects' rounds by themselves. The constructor gathers what
 * earlier phases own (router, budget, billing, reviewer, approvals) and adds its own runner,
 * project manager and store of done signals. Multi-project mode changes three things: which
 * projects are served, how session logs in other buckets are treated and how widely strategies are
 * looked up.
 */
#include "corvane/app/wiring/auto_ops.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/app/wiring/accounting.h"
#include "corvane/app/wiring/admission.h"
#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/agent_runs.h"
#include "corvane/app/wiring/governance.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/app/wiring/outbound.h"
#include "corvane/app/wiring/workspace.h"
#include "corvane/tools/done/done_tool.h"

namespace loom::corvane::wiring {
namespace {

// Read once, as the runner is built.
autoops::RunnerConfig RunnerConfigOf(const Core& core, const Workspace& workspace) {
  const config::Config& config = core.config;
  return {.binary_path = config.agent.kestrix_binary,
          .work_dirs = workspace.work_dirs,
          .session_log_dir = agent::DefaultSessionLogDir(),
          .other_buckets = config.platform.multi_project ? agent::OtherBuckets::kPassOver
                                                         : agent::OtherBuckets::kFallBack,
          .confinement = core.confinement,
          .kestrix_env = config::NamedEnvironment(config.agent.kestrix_env)};
}

// The configured project, or on a host those with an active grant.
std::function<std::vector<std::string>(const Context&)> ServedProjects(const config::Config& config,
                                                                       Admission& admission) {
  if (!admission.grant_store) {
    return [project_id = config.platform.project_id](const Context&) {
      // A blank id, such as "  ", gives an empty list, so the engine serves nothing rather than a
      // project without a name.
      return IsBlank(project_id) ? std::vector<std::string>() : std::vector{project_id};
    };
  }
  // The grants are listed anew at each call, so one given or ended meanwhile counts from the next
  // call on. The lambda refers to the store inside admission, which must outlive the engine.
  return [&grants = *admission.grant_store](const Context& ctx) {
    std::vector<std::string> projects;
    const auto granted = grants.List(ctx);
    log::WarnIfFailed(granted, "auto-ops: list host grants failed");
    // After a failed listing this loops over an empty list, so that call returns no project. With
    // "a" active and "b" in another status the result is {"a"}.
    for (const model::ProjectGrant& grant : granted.value_or(std::vector<model::ProjectGrant>())) {
      if (grant.status == model::GrantStatus::kActive) projects.push_back(grant.project_id);
    }
    return projects;
  };
}

autoops::EngineConfig EngineConfigOf(const config::Config& config, Admission& admission) {
  // On a host, sessions that belong to no project are left out, as they could stem from any of
  // those it serves.
  return {.strategy_scope = config.platform.multi_project
                                ? autoops::SessionScope::kProjectOnly
                                : autoops::SessionScope::kProjectOrUnassigned,
          .served_projects = ServedProjects(config, admission)};
}

}  // namespace

// The initialisers run in the header's order: the engine comes last because it takes the runner,
// projects, resumer and done signals built before it.
AutoOps::AutoOps(Core& core, Admission& admission, ModelAccess& models, Workspace& workspace,
                 AgentOrg& org, AgentRuns& runs, OutboundNotifications& outbound,
                 Accounting& accounting, HumanApprovals& approvals, Governance& governance)
    : projects(core.db, core.row_room, org.role_library, agent::Decomposer(models.gateway)),
      resumer(core.db),
      done_signals(core.db),
      runner(RunnerConfigOf(core, workspace), runs.manager, core.hub, core.clock),
      engine({.db = core.db,
              .clock = core.clock,
              .router = models.router,
              .notifier = outbound.sender,
              .roles = org.role_library,
              .runner = runner,
              .projects = projects,
              .resumer = resumer,
              .done_signals = done_signals,
              .budget = accounting.budget,
              .billing = accounting.round_billing,
              .log_binder = accounting.log_binder,
              .reviewer = governance.reviewer,
              .acceptor = governance.acceptor,
              .human_nodes = approvals.manager},
             EngineConfigOf(core.config, admission)) {
  // The engine was given this same store, so what an agent reports through the tool is there for
  // the engine that runs its round.
  tools::RegisterDoneTools(models.tool_registry, done_signals);
  log::Info(
      "收口申报通道已装配：report_task_done 入账即写 auto_ops_rounds.reason，轮次收口口径同源落库",
      {{"tool", tools::kReportTaskDone},
       {"evo_review_sense_enabled", core.config.evolution.review_sense_enabled}});
}

void AutoOps::Start() {
  // A failed start is logged and the rest of the engine runs on without the loops. This phase
  // keeps no canceller for the context it passes.
  log::ErrorIfFailed(engine.Start(Context::Background()), "auto-ops engine start failed");
}

}  // namespace loom::corvane::wiring
