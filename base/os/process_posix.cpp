/*
 * Runs a child on Linux over the pipes and pid that Spawn returns. While Wait runs, ForwardOutput
 * polls the pipes and HasEnded looks at the child without reaping it; Collect then reaps it and
 * turns the wait status into an ExitStatus. Signals and the reaping take one mutex, since they may
 * come from different threads. Memory use is read from /proc.
 */
#include "base/os/process.h"

#include <poll.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstring>
#include <mutex>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/file.h"
#include "base/os/process_child.h"
#include "base/os/spawn_posix.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

// Passes on what the pipe holds, and closes it at its end.
void Forward(Descriptor& pipe, const OutputSink& sink) {
  // Without a sink the bytes are still read, so that the child does not block on a full pipe. A
  // read error closes the pipe just as its end does.
  std::array<char, 64 * 1024> buffer;
  const ssize_t size = TEMP_FAILURE_RETRY(read(pipe.get(), buffer.data(), buffer.size()));
  if (size <= 0) {
    pipe = Descriptor();
  } else if (sink) {
    sink({buffer.data(), static_cast<size_t>(size)});
  }
}

}  // namespace

// The child stays unreaped until Wait is through, which reserves its number for signalling.
class Process::Child::Native final : public Process::Child {
 public:
  explicit Native(Spawned spawned) : spawned_(std::move(spawned)) {}
  ~Native() override {
    // The kill comes first: waitpid in Reap would otherwise block until the child ended by itself.
    if (reaped_) return;
    std::ignore = KillTree();
    std::ignore = Reap();
  }

  int pid() const override { return spawned_.pid; }

  Result<void> Interrupt() override {
    const std::lock_guard lock(mutex_);
    if (!reaped_ && kill(pid(), SIGINT) != 0) return LastSystemError("interrupt", "");
    return {};
  }

  Result<void> KillTree() override {
    const std::lock_guard lock(mutex_);
    if (reaped_) return {};
    return KillTreeOf(pid());
  }

 private:
  bool OutputClosed() const override { return !spawned_.out.is_open() && !spawned_.err.is_open(); }

  bool HasEnded() const override {
    // With WNOHANG, waitid leaves si_pid at 0 while the child runs. WNOWAIT leaves an ended child
    // for Reap to collect. An error counts as ended, so that nobody waits on for a child that
    // cannot be found.
    siginfo_t info{};
    const int options = WEXITED | WNOHANG | WNOWAIT;
    return waitid(P_PID, static_cast<id_t>(pid()), &info, options) != 0 || info.si_pid != 0;
  }

  bool ForwardOutput(const WaitOptions& options, std::chrono::milliseconds pause) override {
    std::array<pollfd, 2> pipes = {{{spawned_.out.get(), POLLIN, 0},  //
                                    {spawned_.err.get(), POLLIN, 0}}};
    const bool active = poll(pipes.data(), pipes.size(), static_cast<int>(pause.count())) > 0;
    // Tests for any event, since the end of a pipe may come as POLLHUP without POLLIN.
    if (pipes[0].revents != 0) Forward(spawned_.out, options.on_stdout);
    if (pipes[1].revents != 0) Forward(spawned_.err, options.on_stderr);
    return active;
  }

  ExitStatus Collect(const Result<void>& interruption) override {
    const auto wait_status = Reap();
    if (!wait_status) return {.outcome = wait_status.error()};
    ExitStatus status =
        WIFEXITED(*wait_status)
            ? Exited(static_cast<uint32_t>(WEXITSTATUS(*wait_status)))
            : Killed("signal: " + ToLower(strsignal(WTERMSIG(*wait_status))), interruption);
    // What its frame kept of it goes with it.
    if (const auto enclosed = std::move(spawned_.enclosed)) {
      enclosed->Conclude(status, interruption);
    }
    return status;
  }

  Result<int> Reap() {
    const std::lock_guard lock(mutex_);
    // Set under the lock before the wait, so a signal from another thread comes either before the
    // reaping or not at all. The child must have ended or been killed by now, as KillTree would
    // block on this lock meanwhile.
    reaped_ = true;
    int status = 0;
    if (TEMP_FAILURE_RETRY(waitpid(pid(), &status, 0)) < 0) return LastSystemError("wait", "");
    return status;
  }

  Spawned spawned_;
  std::mutex mutex_;  // Guards `reaped_`, so that no signal is sent to a number that is free again.
  bool reaped_ = false;
};

Result<Process> Process::Start(const Command& command, Waiter waiter) {
  return Process(
      std::make_unique<Child::Native>(TRY(Spawn(command, waiter == Waiter::kThisThread))));
}

Result<size_t> PrivateMemoryBytes(int pid) {
  const std::string path = fmt::format("/proc/{}/status", pid);
  const std::string status = TRY(ReadFile(path));
  // Lines such as "RssAnon:\t  2048 kB": the anonymous pages resident, and those swapped out.
  std::optional<uint64_t> resident;
  // A missing VmSwap counts as 0, a missing RssAnon is an error. With 2048 kB resident and 512 kB
  // swapped out the result is 2560 * 1024 = 2621440 bytes.
  uint64_t swapped = 0;
  for (const std::string& line : Split(status, "\n")) {
    const auto field = SplitOnce(line, ":");
    if (!field) continue;
    const auto kilobytes = [&] { return ParseUint(TrimSuffix(Trim(field->second), " kB")); };
    if (field->first == "RssAnon") resident = kilobytes();
    if (field->first == "VmSwap") swapped = kilobytes().value_or(0);
  }
  if (!resident) return Errorf("no anonymous pages in {}", path);
  return (*resident + swapped) * 1024;
}

}  // namespace loom::os
