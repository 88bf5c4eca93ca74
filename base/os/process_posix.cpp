#include "base/os/process.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <mutex>

#include "base/core/text.h"
#include "base/os/spawn_posix.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A silent child is looked at soon at first and then at this pace, which bounds how late its end
// or a cancellation is noticed.
constexpr milliseconds kShortestPause{1};
constexpr milliseconds kLongestPause{25};

// Passes on what the pipe holds, and closes it at its end.
void Forward(Descriptor& pipe, const OutputSink& sink) {
  std::array<char, 64 * 1024> buffer;
  const ssize_t size = TEMP_FAILURE_RETRY(read(pipe.get(), buffer.data(), buffer.size()));
  if (size <= 0) {
    pipe = Descriptor();
  } else if (sink) {
    sink({buffer.data(), static_cast<size_t>(size)});
  }
}

// `interruption` is the context's error when that was the reason for a kill.
ExitStatus Describe(int wait_status, const Result<void>& interruption) {
  if (WIFEXITED(wait_status)) {
    const int code = WEXITSTATUS(wait_status);
    if (code == 0) return {.code = 0};
    return {.outcome = Errorf("exit status {}", code), .code = code};
  }
  const std::string text = "signal: " + ToLower(strsignal(WTERMSIG(wait_status)));
  if (interruption) return {.outcome = Error(text)};
  const bool late = interruption.error().Is(ErrorKind::kDeadline);
  return {.outcome = Error(late ? ErrorKind::kDeadline : ErrorKind::kCancelled, text)};
}

}  // namespace

// The child stays unreaped until Wait is through, which reserves its number for signalling.
class Process::Child {
 public:
  explicit Child(Spawned spawned) : spawned_(std::move(spawned)) {}
  ~Child() {
    if (reaped_) return;
    std::ignore = KillTree();
    std::ignore = Reap();
  }

  pid_t pid() const { return spawned_.pid; }

  ExitStatus Wait(const Context& ctx, const WaitOptions& options) {
    PumpUntil(options, [&] { return HasEnded() || ctx.Done(); });
    const Result<void> interruption = HasEnded() ? Result<void>() : ctx.Check();
    if (!interruption) std::ignore = KillTree();
    const ExitStatus::Drain drain = DrainOutput(interruption ? ctx : ctx.Detached(), options);

    const auto wait_status = Reap();
    ExitStatus status = wait_status ? Describe(*wait_status, interruption)
                                    : ExitStatus{.outcome = wait_status.error()};
    status.drain = drain;
    return status;
  }

  Result<void> Interrupt() {
    const std::lock_guard lock(mutex_);
    if (!reaped_ && kill(pid(), SIGINT) != 0) return LastSystemError("interrupt", "");
    return {};
  }

  Result<void> KillTree() {
    const std::lock_guard lock(mutex_);
    if (reaped_) return {};
    return KillTreeOf(pid());
  }

 private:
  bool OutputClosed() const { return !spawned_.out.is_open() && !spawned_.err.is_open(); }

  bool HasEnded() const {
    siginfo_t info{};
    const int options = WEXITED | WNOHANG | WNOWAIT;
    return waitid(P_PID, static_cast<id_t>(pid()), &info, options) != 0 || info.si_pid != 0;
  }

  void PumpUntil(const WaitOptions& options, const std::function<bool()>& done) {
    for (milliseconds pause = kShortestPause; !done();) {
      std::array<pollfd, 2> pipes = {{{spawned_.out.get(), POLLIN, 0},  //
                                      {spawned_.err.get(), POLLIN, 0}}};
      const bool active = poll(pipes.data(), pipes.size(), static_cast<int>(pause.count())) > 0;
      if (pipes[0].revents != 0) Forward(spawned_.out, options.on_stdout);
      if (pipes[1].revents != 0) Forward(spawned_.err, options.on_stderr);
      pause = active ? kShortestPause : std::min(pause * 2, kLongestPause);
    }
  }

  ExitStatus::Drain DrainOutput(const Context& ctx, const WaitOptions& options) {
    auto limit = steady_clock::now() + options.drain_timeout;
    const auto finished = [&] { return OutputClosed() || steady_clock::now() >= limit; };
    PumpUntil(options, [&] { return finished() || ctx.Done(); });
    if (OutputClosed()) return ExitStatus::Drain::kComplete;

    std::ignore = KillTree();
    limit = steady_clock::now() + options.abandon_timeout;
    PumpUntil(options, finished);
    return OutputClosed() ? ExitStatus::Drain::kAfterTreeKill : ExitStatus::Drain::kAbandoned;
  }

  Result<int> Reap() {
    const std::lock_guard lock(mutex_);
    reaped_ = true;
    int status = 0;
    if (TEMP_FAILURE_RETRY(waitpid(pid(), &status, 0)) < 0) return LastSystemError("wait", "");
    return status;
  }

  Spawned spawned_;
  std::mutex mutex_;  // Guards `reaped_`, so that no signal is sent to a number that is free again.
  bool reaped_ = false;
};

Result<Process> Process::Start(const Command& command) {
  return Process(std::make_unique<Child>(TRY(Spawn(command))));
}

Process::Process(std::unique_ptr<Child> child) : child_(std::move(child)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::pid() const { return child_->pid(); }

ExitStatus Process::Wait(const Context& ctx, const WaitOptions& options) {
  return child_->Wait(ctx, options);
}

Result<void> Process::Interrupt() { return child_->Interrupt(); }
Result<void> Process::KillTree() { return child_->KillTree(); }

}  // namespace loom::os
