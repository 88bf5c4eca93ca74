/*
 * Turns the stored cron configurations into timed jobs and starts a background agent run when one
 * fires. Start and Reload both go through ReplaceJobs, which builds a new cron scheduler and
 * registers the usable configurations with it. A job later calls Fire, which settles the project
 * and hands the run to the run manager. `mutex_` guards `cron_`, whose presence means running.
 * Fire must not take that mutex, because Stop and Reload hold it while the old scheduler waits for
 * its firings.
 */
#include "corvane/agent/runtime/runs/scheduler.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/project_id.h"
#include "corvane/agent/runtime/runs/run_manager.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::agent {
namespace {

// The role is put behind the name only when there is one: name "Mei" with role "ops" gives
// "Mei(ops)", without a role just "Mei".
RunOptions RoutineCheck(const model::AgentConfig& config, uint64_t project_id) {
  const std::string who = config.role.empty()
                              ? config.agent_name
                              : fmt::format("{}({})", config.agent_name, config.role);
  // `requested` stays false, so the run counts as the engine's own work and is not refused when
  // the project is full. `model` stays empty, which leaves the choice to the router.
  return {.agent_id = config.agent_id,
          .agent_name = config.agent_name,
          .trigger_mode = model::AgentRunMode::kCron,
          .trigger_source = "cron:" + config.cron_expr,
          .task_goal = fmt::format("[定时巡检] {} 定时任务触发，请执行例行检查。", who),
          .config_id = config.config_id,
          .project_id = project_id};
}

}  // namespace

// A second Start is refused and leaves the current jobs alone. When loading fails, `cron_` is
// still empty, so Start can be called again.
Result<void> AgentScheduler::Start(const Context& ctx) {
  const std::lock_guard lock(mutex_);
  if (cron_) return Error("scheduler already running");
  return ReplaceJobs(ctx);
}

void AgentScheduler::Stop() {
  const std::lock_guard lock(mutex_);
  if (!cron_) return;
  cron_.reset();
  log::Info("agent scheduler stopped");
}

// Detaching the context keeps a caller that goes away from breaking off the replacement halfway,
// when the old jobs are already gone.
void AgentScheduler::Reload(const Context& ctx) {
  const std::lock_guard lock(mutex_);
  if (!cron_) {
    log::Warn("scheduler not running, reload skipped");
  } else if (log::ErrorIfFailed(ReplaceJobs(ctx.Detached()), "scheduler reload failed")) {
    log::Info("agent scheduler reloaded");
  }
}

Result<void> AgentScheduler::ReplaceJobs(const Context& ctx) {
  const auto configs = TRY(configs_.LoadSchedules(ctx), "load configs for scheduler");
  // Comes after the load, so a failed load leaves the old jobs in place. It discards the old
  // scheduler with its jobs, so no configuration is registered twice.
  cron_.emplace("agent schedules", clock_);
  int registered = 0;
  for (const model::AgentConfig& config : configs) {
    if (config.run_mode != model::AgentRunMode::kCron) continue;
    if (config.cron_expr.empty()) {
      log::Warn("cron mode config has empty cron_expr, skipping",
                {{"config_id", config.config_id}, {"agent_name", config.agent_name}});
    } else if (log::ErrorIfFailed(Register(ctx, config), "failed to register cron job",
                                  {{"config_id", config.config_id},
                                   {"agent_name", config.agent_name},
                                   {"cron_expr", config.cron_expr}})) {
      ++registered;
    }
  }
  log::Info("agent scheduler started", {{"registered_jobs", registered}});
  return {};
}

Result<void> AgentScheduler::Register(const Context& ctx, const model::AgentConfig& config) {
  const auto resolved = ProjectOfAgent(ctx, config.agent_id);
  log::ErrorIfFailed(resolved, "cron 注册期未能解析项目归属，触发时将重查一次，仍失败则拒绝执行",
                     {{"config_id", config.config_id}, {"agent_id", config.agent_id}});
  // An unknown project does not fail the registration. It is kept as 0, which ProjectOfAgent never
  // returns as a success, and Fire then looks it up again.
  const uint64_t project = resolved.value_or(0);
  // The configuration is copied because the list it comes from ends with ReplaceJobs; later edits
  // take effect through Reload. Capturing `this` is sound because `cron_` is the last member and
  // so is destroyed first, while `db_` still exists.
  const auto fire = [this, config, project](const Context& job) {
    Fire(job.Detached(), config, project);
  };
  TRY(cron_->Add(config.cron_expr, fire), "add cron job for {}", config.agent_name);
  log::Info("cron job registered", {{"config_id", config.config_id},
                                    {"agent_name", config.agent_name},
                                    {"agent_id", config.agent_id},
                                    {"cron_expr", config.cron_expr},
                                    {"project_id", project}});
  return {};
}

// Fails for an empty id, for an agent that cannot be read and for a project id that parses to 0.
Result<uint64_t> AgentScheduler::ProjectOfAgent(const Context& ctx,
                                                const std::string& agent_id) const {
  if (agent_id.empty()) return Error("配置加载器未注入或 agent_id 为空，无法解析项目归属");
  const auto employee = TRY(db_.From<model::Agent>(ctx).Where("agent_id = ?", agent_id).First(),
                            "查询 agent {} 项目归属失败", agent_id);
  if (const uint64_t project = ParseProjectID(employee.project_id)) return project;
  return Errorf("agent {} 的 project_id={} 不可解析，无项目归属", agent_id,
                Quote(employee.project_id));
}

void AgentScheduler::Fire(const Context& ctx, const model::AgentConfig& config,
                          uint64_t known_project) const {
  log::Info("cron job triggered, starting agent run", {{"agent_name", config.agent_name},
                                                       {"agent_id", config.agent_id},
                                                       {"cron_expr", config.cron_expr}});
  // A project found at registration is reused without a query. One found here is not stored, so
  // such a job queries at each firing.
  const auto project = known_project != 0 ? known_project : ProjectOfAgent(ctx, config.agent_id);
  if (!project) {
    log::Error("cron 触发被拒绝：缺少项目归属，运行将跳过（防绕过预算/信任/仲裁/归属门控）",
               {{"error", project.error().Wrap("拒绝执行 cron 任务 {}", config.config_id)},
                {"config_id", config.config_id},
                {"agent_name", config.agent_name},
                {"agent_id", config.agent_id}});
    return;
  }
  // Returns once the run has its id, not when it ends, so a long run does not hold up the job. A
  // failed start is logged and not tried again before the next firing.
  const auto run_id = runs_.RunBackground(ctx, RoutineCheck(config, *project));
  if (log::ErrorIfFailed(run_id, "cron triggered agent run failed",
                         {{"agent_name", config.agent_name}})) {
    log::Info("cron triggered agent run started",
              {{"run_id", *run_id}, {"agent_name", config.agent_name}, {"project_id", *project}});
  }
}

}  // namespace loom::corvane::agent
