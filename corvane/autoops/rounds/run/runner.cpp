#include "corvane/autoops/rounds/run/runner.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/project_id.h"
#include "corvane/autoops/playbook.h"
#include "corvane/autoops/rounds/run/write_audit.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kLongPromptBytes = 28'000;

RoundResult Failed(Error error) {
  return {.status = RunStatus::kFailed, .error = std::move(error)};
}

std::vector<std::string> CliArguments(const RoundContext& round) {
  std::vector<std::string> args = {"--output-format", "text"};
  const auto add = [&](const char* flag, const std::string& value) {
    if (!value.empty()) args.insert(args.end(), {flag, value});
  };
  const RoleRunConfig& role = round.role;
  add("--model", FirstNonEmpty({round.task.model, role.model}));
  add("--permission-mode", role.permission_mode);
  if (role.max_budget_usd > 0) add("--max-budget-usd", fmt::format("{:.2f}", role.max_budget_usd));
  args.insert(args.end(), role.cli_params.begin(), role.cli_params.end());
  return args;
}

RoundResult ResultOfChild(const RoundContext& round, const agent::KestrixResult& child) {
  RoundResult result{.output = child.output, .elapsed_sec = child.duration / 1s};
  if (child.timed_out) {
    result.status = RunStatus::kTimeout;
  } else if (!child.outcome) {
    result.status = RunStatus::kFailed;
    // What it wrote last may repeat its prompt, and with it what no user may see.
    const Error failed = child.outcome.error().Wrap("kestrix exit={}", child.exit_code);
    result.error = failed.Reword(ScrubTestPlaybookLines(failed.text()));
    log::Warn(
        "the coding agent's round failed",
        {{"project_id", round.project_id}, {"round_id", round.round_id}, {"error", *result.error}});
  }
  return result;
}

agent::RunOptions AgentRunOptions(const RoundContext& round) {
  return {.agent_id = FirstNonEmpty({round.task.role_id, round.role.role_id}),
          .agent_name = FirstNonEmpty({round.role.role_id, "autoops-agent"}),
          .trigger_mode = model::AgentRunMode::kForeground,
          .trigger_source = "autoops",
          .task_goal = round.prompt,
          .task_id = round.round_id,
          .model = round.task.model,
          .project_id = agent::ParseProjectID(round.project_id)};
}

}  // namespace

RoundResult Runner::Execute(const Context& ctx, const RoundContext& round,
                            const BeforeAgentStarts& before_start) const {
  const std::string engine =
      FirstNonEmpty({round.task.engine_type, round.role.engine, model::EngineType::kLoop});
  if (engine == model::EngineType::kLoop) return ExecuteLoop(ctx, round, before_start);
  if (engine == model::EngineType::kAgent) return ExecuteAgent(ctx, round);
  return Failed(Errorf("unknown engine type: {}", engine));
}

RoundResult Runner::ExecuteLoop(const Context& ctx, const RoundContext& round,
                                const BeforeAgentStarts& before_start) const {
  const auto work_dir = IsolatedWorkDir(round.project_id);
  if (!log::ErrorIfFailed(
          work_dir,
          "ISSUE-W4-40：loop 轮工作目录不满足隔离条件，该轮 fail-closed 判红（未启动子进程）",
          {{"project_id", round.project_id},
           {"round_id", round.round_id},
           {"work_dir_base", config_.work_dirs.base()},
           {"task_kind", round.task.task_kind}})) {
    return Failed(work_dir.error());
  }
  // Both are compared with the times of files.
  const agent::SessionLogPlace place{config_.session_log_dir, agent::SessionLogSlug(*work_dir),
                                     SystemClock().Now()};
  if (before_start) {
    if (auto kept = before_start(place); !kept) {
      RoundResult result = Failed(std::move(kept).error());
      result.not_kept = true;
      return result;
    }
  }
  const agent::SessionSnapshot before = agent::SnapshotSessionFiles(config_.session_log_dir);
  const Time started = SystemClock().Now();
  RoundResult result = ResultOfChild(round, RunChild(ctx, round, *work_dir));
  result.log_path = agent::DetectRoundSessionLog(config_.session_log_dir, *work_dir, before,
                                                 started, config_.other_buckets);
  AuditWrites(round, *work_dir, result);
  return result;
}

// There is no fallback: in any other directory the child could reach other projects' files.
Result<std::string> Runner::IsolatedWorkDir(const std::string& project_id) const {
  const tools::WorkDirs& dirs = config_.work_dirs;
  if (IsBlank(dirs.base())) {
    return Error(
        "loop 轮工作目录基座未配置（agent.kestrix_work_dir 为空），"
        "子进程会继承引擎进程目录造成跨项目可见可写，该轮 fail-closed 判红："
        "请在宿主配置中设置绝对路径的工作区根（ISSUE-W4-40）");
  }
  if (IsBlank(project_id)) {
    return Errorf(
        "loop 轮缺少项目归属（project_id 为空），无法按项目划分工作目录，"
        "该轮 fail-closed 判红（ISSUE-W4-40）：工作区基座={}",
        dirs.base());
  }
  return TRY_OR(dirs.EnsureTaskCodeDir(project_id),
                Errorf("loop 轮项目工作目录创建/认领失败，禁止回退到未隔离目录，"
                       "该轮 fail-closed 判红（ISSUE-W4-40）："
                       "project_id={} 工作区基座={} 目标目录={} 原因={}",
                       project_id, dirs.base(), dirs.TaskCodeDir(project_id).value_or(""), error));
}

agent::KestrixResult Runner::RunChild(const Context& ctx, const RoundContext& round,
                                      const std::string& work_dir) const {
  if (round.prompt.size() > kLongPromptBytes) {
    log::Warn("轮次提示词超长，逼近 Windows 命令行上限", {{"project_id", round.project_id},
                                                          {"round_id", round.round_id},
                                                          {"prompt_len", round.prompt.size()}});
  }
  const auto show = [&](std::string_view level, std::string_view text) {
    hub_.BroadcastEvent(
        "autoops_round_log",
        {{"round_id", round.round_id}, {"level", level}, {"line", ScrubTestPlaybook(text)}},
        "autoops");
  };
  std::shared_ptr<const os::Folder> held;
  if (config_.confinement.enabled()) {
    // Held where the layout puts it, and so given to the child, whatever a program of the project
    // leaves at its path meanwhile.
    auto found = config_.work_dirs.HoldTaskCodeDir(round.project_id);
    if (!config_.work_dirs.IsWhereItBelongs(round.project_id, work_dir) || !found) {
      return {.outcome =
                  Errorf("blocked: the project's work directory {} leads elsewhere on the disk",
                         work_dir)};
    }
    held = std::make_shared<const os::Folder>(std::move(*found));
  }
  agent::KestrixRunner child({.binary_path = config_.binary_path,
                              .default_timeout = round.time_limit,
                              .work_dir = work_dir,
                              .held_work_dir = std::move(held),
                              .env = config_.kestrix_env,
                              .extra_args = CliArguments(round),
                              .confinement = config_.confinement,
                              .session_log_dir = config_.session_log_dir,
                              .hidden = config_.work_dirs.SiblingProjectDirsIn(round.project_id)},
                             clock_);
  return child.Run(ctx, round.round_id, round.prompt, show, round.project_id);
}

void Runner::AuditWrites(const RoundContext& round, const std::string& work_dir,
                         RoundResult& result) const {
  const log::Fields fields = {{"project_id", round.project_id},
                              {"round_id", round.round_id},
                              {"work_dir", work_dir},
                              {"session_log", result.log_path}};
  if (result.log_path.empty()) {
    if (!result.succeeded()) return;
    log::Warn(
        "ISSUE-W4-40 §4-3：本轮无会话日志路径，写面沙箱审计未执行（未审计 ≠ 已审计通过），"
        "请核对会话目录归因",
        fields);
    return;
  }
  const std::string reason =
      AuditRoundWrites(result.log_path, {config_.work_dirs, round.project_id, work_dir})
          .Reason(work_dir);
  if (reason.empty()) return;
  log::Error("ISSUE-W4-40 §4-3：" + reason, fields);
  if (result.succeeded()) result.status = RunStatus::kFailed;
  result.error = result.error ? Errorf("{}；{}", *result.error, reason) : Error(reason);
}

RoundResult Runner::ExecuteAgent(const Context& ctx, const RoundContext& round) const {
  const Context limited = ctx.WithTimeout(round.time_limit, clock_);
  const auto [run, outcome] = runs_.RunForeground(limited, AgentRunOptions(round));
  RoundResult result{.output = run.result,
                     .elapsed_sec = run.duration_ms / 1000,
                     .run_id = run.run_id,
                     .input_tokens = run.input_tokens,
                     .output_tokens = run.output_tokens,
                     .cache_read_tokens = run.cache_read_tokens,
                     .cost = run.cost};
  if (!outcome) {
    result.status = limited.Done() && !ctx.Done() ? RunStatus::kTimeout : RunStatus::kFailed;
    result.error = outcome.error().Wrap("agent run failed");
  }
  return result;
}

}  // namespace loom::corvane::autoops
