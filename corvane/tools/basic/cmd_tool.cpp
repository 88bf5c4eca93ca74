#include "base/confine/confinement.h"
#include "base/core/clock.h"
#include "base/core/text.h"
#include "base/os/shell.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/arguments/arguments.h"
#include "corvane/tools/basic/basic_tools.h"
#include "corvane/tools/basic/dangerous_commands.h"
#include "corvane/tools/basic/shown_output.h"

namespace loom::corvane::tools {
namespace {

using llm::Param;

constexpr Duration kMaxTimeout = 300s;
constexpr size_t kOutputBytes = 4000;

Result<std::string> ScreenedCommandLine(const Json& arguments) {
  std::string line = TRY(RequiredArg(arguments, "command"));
  for (const std::string& argument : arguments["args"].Strings()) line += " " + argument;
  if (const auto match = FindDangerousCommand(line)) {
    return Errorf("blocked: command matches dangerous pattern {}", Quote(*match));
  }
  if (const auto match = FindCmdStructuralBypass(line)) {
    return Errorf("blocked: cmd.exe structural bypass matches dangerous pattern {}", Quote(*match));
  }
  return line;
}

// How the command ended, with what a bound of its project's programs did or found meanwhile: a
// program that it started, ended past the memory bound while it went on, or its folder past its
// bound, which it could only free.
std::string ExitNote(const os::RunResult& run) {
  const std::string ended =
      run.outcome ? "exit code: 0" : "exit error: " + run.outcome.error().text();
  return run.note.empty() ? ended : fmt::format("{} ({})", ended, run.note);
}

// Sets the command's directory, made, and gives it as checked and held.
Result<WorkspacePath> PrepareDirectory(const Sandbox& sandbox, const RunDirectory& workspace,
                                       std::string_view cwd, os::Command& command) {
  command.dir = workspace.dir;
  if (!IsBlank(cwd)) command.dir = TRY(sandbox.ResolveWorkspacePathIn(workspace, cwd));
  return TRY(sandbox.MakeDirectoriesIn(workspace, command.dir),
             "blocked: prepare command workspace failed (workspace={})", command.dir);
}

Result<std::string> CmdExec(const Sandbox& sandbox, const config::ProjectConfinement& confinement,
                            const Context& ctx, std::string_view text) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  os::Command command = os::ShellCommand(TRY(ScreenedCommandLine(arguments)));
  // Claimed once for the whole call.
  const RunDirectory workspace = TRY(sandbox.RunDirectoryFor(ctx));
  WorkspacePath dir = TRY(PrepareDirectory(sandbox, workspace, arguments["cwd"].String(), command));
  command.combine_output = true;
  TRY(sandbox.Confine(workspace, std::move(dir), confinement, command));
  if (confine::Confinement* confinement = confine::ConfinementOf(command)) {
    // A command is how a project frees its folder once that is past its bound.
    confinement->may_free_past_bound = true;
    // What it prints past what is kept costs its project, not the engine.
    confinement->kept_output = KeptFor(kOutputBytes);
  }

  const Time start = SystemClock().Now();
  const auto run = os::Run(ctx.WithTimeout(std::min(TimeoutArg(arguments), kMaxTimeout)), command,
                           KeptFor(kOutputBytes));
  const auto elapsed = std::chrono::round<std::chrono::milliseconds>(SystemClock().Since(start));
  return fmt::format("{}\n---\n耗时: {}, {}", ShownOutput(run.out, kOutputBytes, "输出截断"),
                     FormatDuration(elapsed), ExitNote(run));
}

}  // namespace

void RegisterCmdTools(llm::ToolRegistry& registry, const Sandbox& sandbox,
                      const config::ProjectConfinement& confinement) {
  registry.Register(
      "cmd_exec",
      "执行 shell 命令，捕获 stdout+stderr 合并输出。默认超时30秒，输出截断到4000字符。"
      "禁止执行危险命令(rm -rf /, mkfs, shutdown, del, rd, format, reg 等)。",
      llm::Schema({Param::String("command", "要执行的命令").Required(),
                   Param::Array("args", "命令参数，可选"), Param::String("cwd", "工作目录，可选"),
                   Param::Integer("timeout", "超时秒数（默认30）")}),
      std::bind_front(CmdExec, std::cref(sandbox), confinement));
}

}  // namespace loom::corvane::tools
