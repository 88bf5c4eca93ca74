#include "base/confine/confinement.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/path.h"
#include "base/os/run.h"
#include "corvane/tools/local/handlers.h"
#include "corvane/tools/screen/path_forms.h"
#include "corvane/tools/screen/screen.h"

namespace loom::corvane::tools {
namespace {

constexpr size_t kMaxCommandOutput = 50'000;
constexpr size_t kMaxKestrixOutput = 30'000;
constexpr Duration kDefaultKestrixTimeout = 30min;

struct CommandArguments {
  std::string command;
  std::string workdir;
};
JSON_FIELDS(CommandArguments, command, workdir);

struct KestrixArguments {
  std::string goal;
};
JSON_FIELDS(KestrixArguments, goal);

// Refuses a command that would visibly write or read outside the project when run in `dir`.
Result<void> Screen(const LocalCall& call, const std::string& command, const std::string& dir) {
  const auto resolve = [&](const std::string& target) {
    return call.sandbox.ResolveWorkspacePathIn(
        call.ctx, IsAbsoluteLikePath(target) ? target : os::JoinPath(dir, target));
  };
  for (const std::string& target : OutboundWriteTargets(command))
    TRY(resolve(target), "命令式写入越界，已拒绝执行");

  const ReadTargets reads = OutboundReadTargets(command);
  for (const std::string& target : reads.targets) {
    if (WithinShellReadOnlyRoot(target)) continue;
    TRY(resolve(target),
        "命令式读取越界，已拒绝执行（ISSUE-W4-65 §3）：命令 {} 的读取目标 {} 不在本轮工作区根 {} 之内"
        "（允许的桶外只读根见 ShellReadOnlySystemRoots：/bin、/usr/bin、/usr/share、/etc/ssl 一类系统元数据，"
        "不含 /etc/passwd 等凭据面）。原始判定",
        Quote(command), target, dir);
  }
  for (const std::string& form : reads.unresolvable) {
    log::Warn(
        "ISSUE-W4-65 命令读侧：读侧路径形态含通配/变量/命令替换，无法静态求值，"
        "本批按写侧同一「宁漏不误」口径放行但留痕（残余绕过面已登记 ISSUE-W4-65 §3 遗留）",
        {{"command", command}, {"path_form", form}, {"workspace", dir}});
  }
  if (const auto forms = ShellUncoveredPathForms(command); !forms.empty()) {
    log::Warn(
        fmt::format(
            "ISSUE-W4-69 命令清单未覆盖：命令名不在 ShellReadCommandNames / shellWriteCommands 任一清单内 ⇒ "
            "其参数路径形态未参与读写判定（记 shell_uncovered={}，未覆盖 ≠ 无越界；补员口径见卡 §4-2）",
            forms.size()),
        {{"command", command},
         {"path_forms", forms},
         {"shell_uncovered", forms.size()},
         {"workspace", dir}});
  }
  return {};
}

struct Finished {
  Result<void> outcome;
  std::string output;  // with what the bounds said beside the outcome
};

// `may_free`: the command may run to free its folder where that is past its bound.
Result<Finished> RunBounded(const LocalCall& call, const Context& ctx, os::Command command,
                            size_t max_output, bool may_free = false) {
  const RunDirectory workspace = TRY(call.sandbox.RunDirectoryFor(call.ctx));
  WorkspacePath dir = TRY(call.sandbox.MakeDirectoriesIn(workspace, command.dir),
                          "准备本轮项目工作区失败（workspace={}）", command.dir);
  command.combine_output = true;
  TRY(call.sandbox.Confine(workspace, std::move(dir), call.config.confinement, command));
  if (confine::Confinement* confinement = confine::ConfinementOf(command)) {
    confinement->may_free_past_bound = may_free;
    // What it prints past what is kept costs its project, not the engine.
    confinement->kept_output = max_output + kCutMargin;
  }
  const os::RunResult run = os::Run(ctx, command, max_output + kCutMargin);
  std::string output = BoundedText(run.out.text, max_output, "\n... [output truncated]");
  if (!run.note.empty()) output += fmt::format("\n{}", run.note);
  return Finished{run.outcome, std::move(output)};
}

}  // namespace

Result<std::string> ExecuteCommand(const LocalCall& call) {
  const auto [command, workdir] = TRY(llm::DecodeArguments<CommandArguments>(call.arguments));
  if (command.empty()) return Errorf("command is required");
  const std::string dir = TRY(workdir.empty() ? call.WorkDir() : call.Resolve(workdir));
  TRY(Screen(call, command, dir));

  const auto run =
      TRY(RunBounded(call, call.ctx.WithTimeout(call.config.command_timeout),
                     {.program = "bash", .dir = dir, .script = command}, kMaxCommandOutput,
                     /*may_free=*/true));
  if (run.outcome) return run.output;
  return fmt::format("Command: {}\nExit error: {}\nOutput:\n{}", command, run.outcome.error(),
                     run.output);
}

Result<std::string> RunKestrix(const LocalCall& call) {
  const auto [goal] = TRY(llm::DecodeArguments<KestrixArguments>(call.arguments));
  if (goal.empty()) return Errorf("goal is required");
  const std::string dir = TRY(call.WorkDir());
  const Duration limit = call.config.kestrix_timeout;

  const auto run = TRY(RunBounded(
      call, call.ctx.WithTimeout(limit == Duration::zero() ? kDefaultKestrixTimeout : limit),
      {.program = call.config.kestrix_binary,
       .args = {"--auto-run", "-p", goal},
       .dir = dir,
       .env = call.config.kestrix_env},
      kMaxKestrixOutput));
  if (run.outcome) return run.output;
  return fmt::format("kestrix execution error: {}\nOutput:\n{}", run.outcome.error(), run.output);
}

}  // namespace loom::corvane::tools
