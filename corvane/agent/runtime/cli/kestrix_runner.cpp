#include "corvane/agent/runtime/cli/kestrix_runner.h"

#include "base/confine/confinement.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/path.h"
#include "base/os/process.h"
#include "corvane/agent/runtime/cli/session_logs.h"

namespace loom::corvane::agent {
namespace {

constexpr auto kDefaultBinary = "kestrix";
constexpr Duration kDefaultTimeout = 30min;
// Its agent writes there as the project's user, and the engine, as root where there is one, reads
// there to bill the runs.
constexpr int kBucketMode = 0700;

void WarnOfInheritedDirectory(const std::string& task_id) {
  const auto inherited = os::WorkingDirectory();
  std::vector<log::Field> fields{{"task_id", task_id}, {"inherited_dir", inherited.value_or("")}};
  if (!inherited) fields.emplace_back("inherited_dir_err", inherited.error());
  log::Write(log::Level::kWarn,
             "ISSUE-W4-40：kestrix 子进程未指定工作目录，将继承引擎进程目录（未隔离），"
             "请检查调用方工作区配置",
             fields);
}

void WarnOfHeldPipes(os::ExitStatus::Drain drain, const std::string& task_id, int pid) {
  if (drain == os::ExitStatus::Drain::kComplete) return;
  log::Warn("pipe drain timeout, killing process tree", {{"task_id", task_id}, {"pid", pid}});
  if (drain == os::ExitStatus::Drain::kAbandoned) {
    log::Warn("pipe readers still active after tree kill, giving up waiting",
              {{"task_id", task_id}});
  }
}

bool PassedDeadline(const Context& ctx) {
  const auto alive = ctx.Check();
  return !alive && alive.error().Is(ErrorKind::kDeadline);
}

// A child that failed says why in what it wrote last to its error output: the launcher's complaint
// where it could not set up the confinement, else the agent's own.
Result<void> WithErrorOutput(const Result<void>& outcome, std::string_view err_output) {
  if (outcome) return outcome;
  const std::string tail = os::ErrorOutputTail(err_output);
  if (tail.empty()) return outcome;
  return outcome.error().Reword(
      fmt::format("{}; its error output ends: {}", outcome.error().text(), tail));
}

}  // namespace

KestrixRunner::KestrixRunner(KestrixConfig config, Clock& clock)
    : config_(std::move(config)), clock_(clock) {
  if (config_.binary_path.empty()) config_.binary_path = kDefaultBinary;
  if (config_.default_timeout == Duration::zero()) config_.default_timeout = kDefaultTimeout;
}

KestrixResult KestrixRunner::Run(const Context& ctx, const std::string& task_id,
                                 const std::string& goal, const LogCallback& on_log,
                                 std::string_view project_id) {
  const Time start = clock_.Now();
  const Context bounded = ctx.WithTimeout(config_.default_timeout, clock_);
  auto started = [&]() -> Result<os::Process> {
    TRY(bounded.Check());
    return os::Process::Start(TRY(CommandFor(task_id, goal, project_id)));
  }();
  if (!started) {
    return {.outcome = started.error().Wrap("start kestrix"), .duration = clock_.Since(start)};
  }
  const auto child = std::make_shared<os::Process>(std::move(*started));
  const ScopeExit registered = Register(task_id, child);
  const int pid = child->pid();
  if (on_log)
    on_log("info", fmt::format("kestrix started (pid={}, goal_len={})", pid, goal.size()));

  OutputStream out("info", on_log, clock_);
  OutputStream err("warn", on_log, clock_);
  const os::ExitStatus exit =
      child->Wait(bounded, {.on_stdout = [&](std::string_view piece) { out.Feed(piece); },
                            .on_stderr = [&](std::string_view piece) { err.Feed(piece); }});
  const bool timed_out = PassedDeadline(bounded);
  WarnOfHeldPipes(exit.drain, task_id, pid);
  // In this order, in which what is left of each reaches `on_log`.
  std::string output = out.Finish();
  std::string err_output = err.Finish();
  return {
      .outcome = timed_out ? Error(ErrorKind::kDeadline, "kestrix execution timed out")
                           : WithErrorOutput(exit.outcome, err_output),
      .exit_code = exit.code,
      .output = std::move(output),
      .err_output = std::move(err_output),
      .duration = clock_.Since(start),
      .timed_out = timed_out,
  };
}

void KestrixRunner::Stop(const std::string& task_id) {
  std::unique_lock lock(mutex_);
  const auto found = current_.find(task_id);
  if (found == current_.end()) return;
  const auto child = found->second;
  lock.unlock();

  log::Info("stopping kestrix process", {{"task_id", task_id}, {"pid", child->pid()}});
  log::WarnIfFailed(child->Interrupt(), "send terminate signal failed, fallback to kill");
  if (const auto killed = child->KillTree(); !killed) {
    log::Debug("process tree kill returned error",
               {{"pid", child->pid()}, {"error", killed.error()}});
  }
}

Result<os::Command> KestrixRunner::CommandFor(const std::string& task_id, const std::string& goal,
                                              std::string_view project_id) const {
  if (config_.work_dir.empty()) {
    if (config_.confinement.enabled()) {
      return Errorf(
          "{} is on, but the coding agent has no work directory of its own to be "
          "confined to (agent.kestrix_work_dir), so it does not run",
          config::kConfineSetting);
    }
    WarnOfInheritedDirectory(task_id);
  }
  os::Command command{.program = config_.binary_path,
                      .args = {"--auto-run", "-p", goal},
                      .dir = config_.work_dir,
                      .env = config_.env};
  std::ranges::copy(config_.extra_args, std::back_inserter(command.args));
  if (!config_.confinement.enabled()) return command;

  const std::string home = TRY(os::AbsolutePath(config_.work_dir), "confine kestrix");
  const std::optional<os::Owner> user = TRY(config_.confinement.OwnerOf(project_id));
  std::vector<confine::Mount> writable;
  std::vector<std::string> hidden = config_.hidden;
  if (!config_.session_log_dir.empty()) {
    // The agent keeps its logs below its HOME, in a bucket named after its directory.
    const std::string bucket = SessionLogSlug(home);
    // A build task's HOME is the base of all projects' directories, the same for every project:
    // what the agent writes there is kept in a bucket of its project's own (of no project's, for
    // none), and never in the bucket of the base, where all of them once wrote.
    const std::string own =
        os::JoinPath(config_.session_log_dir,
                     config_.view_of ? BuildTaskSessionBucket(home, project_id) : bucket);
    TRY(os::MakeDirectories(own, kBucketMode), "prepare kestrix session log dir");
    // The agent's and the engine's alone: what it logs is the project's work.
    TRY(os::SetMode(own, kBucketMode), "prepare kestrix session log dir");
    // In the engine's own directory, which no program of a project can write.
    if (user) TRY(confine::GiveTo(own, *user), "prepare kestrix session log dir");
    const std::string target = os::JoinPath(SessionLogDirOf(home), bucket);
    // The base is the engine's: there the agent's user could not make the folder that its bucket
    // is mounted on, so we do, where no program of a project may write. Its user passes the
    // folders on the way, which the launch lets it open (see base/confine).
    if (user && config_.view_of) {
      TRY(os::MakeDirectories(target, os::kPassableDirectoryMode),
          "prepare kestrix session log dir");
    }
    writable.push_back({.source = own,
                        .target = target,
                        .held = std::make_shared<const os::Folder>(
                            TRY(os::Folder::Hold(own), "prepare kestrix session log dir"))});
    // Of the engine's projects directory, which the base may hold (as the engine's HOME), the
    // child sees only its own bucket.
    hidden.push_back(config_.session_log_dir);
  }
  if (config_.view_of) {
    KestrixView view = config_.view_of(project_id);
    std::ranges::move(view.hidden, std::back_inserter(hidden));
    for (size_t index = 0; index < view.shown.size(); ++index) {
      writable.push_back({.source = TRY(os::AbsolutePath(view.shown[index]), "confine kestrix"),
                          .held = index < view.held.size() ? view.held[index] : nullptr});
    }
  }
  TRY(config_.confinement.ApplyHeld(command, project_id, home, config_.held_work_dir,
                                    std::move(writable), std::move(hidden)));
  return command;
}

ScopeExit KestrixRunner::Register(const std::string& task_id, std::shared_ptr<os::Process> child) {
  const std::lock_guard lock(mutex_);
  current_[task_id] = std::move(child);
  return ScopeExit([this, task_id] {
    const std::lock_guard relock(mutex_);
    current_.erase(task_id);
  });
}

}  // namespace loom::corvane::agent
