#include "base/confine/launch_helper/output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace loom::confine::helper {
namespace {

constexpr int kFailed = 125;
constexpr size_t kBuffer = 64 * 1024;

[[noreturn]] void Fail(const char* what, const char* detail) {
  dprintf(STDERR_FILENO, "the confined child could not be started: %s %s: %s\n", what, detail,
          strerror(errno));
  _exit(kFailed);
}

// Only interrupts the wait for the output, so that the child's end is seen at once.
void ChildEnded(int) {}

uint64_t Milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

class Cut {
 public:
  explicit Cut(uint64_t kept) : kept_(kept) {}

  void Pass(const char* data, size_t size) {
    total_ += size;
    size_t take = passed_ < kept_ ? static_cast<size_t>(kept_ - passed_) : 0;
    if (take > size) take = size;
    passed_ += take;
    if (!WriteAll(data, take)) return;
    Tell();
  }

  // Tells the count where it has changed and is due, and gives how long until the count that is
  // still to be told is due, as a time-out of ppoll; none where nothing is to be told.
  timespec* Tell() {
    if (total_ <= kept_ || told_ == total_) return nullptr;
    const uint64_t now = Milliseconds();
    if (now >= next_count_) {
      Count();
      next_count_ = now + kCountEvery;
      return nullptr;
    }
    due_ = {.tv_sec = 0, .tv_nsec = static_cast<long>(next_count_ - now) * 1000000};
    return &due_;
  }

  // Where there were more than the kept bytes, how many there were in all.
  void Finish() {
    if (total_ > kept_ && told_ != total_) Count();
  }

 private:
  // How often the count is told while the output goes on, so that it is near the truth when the
  // launch is killed, at a cost to the reader of a line now and then.
  static constexpr uint64_t kCountEvery = 100;

  void Count() {
    told_ = total_;
    char line[32];
    const int size = snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(total_));
    WriteAll(line, static_cast<size_t>(size));
  }

  // False when the reader is gone, and so is what it would have kept.
  static bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = write(STDOUT_FILENO, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      data += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }

  uint64_t kept_;
  uint64_t passed_ = 0;
  uint64_t total_ = 0;
  uint64_t told_ = 0;
  uint64_t next_count_ = 0;
  timespec due_{};
};

// Waits, for at most kLongestTeardown, until the launch's processes that this process took in once
// the launcher had ended have ended too. The launcher ends as soon as the command's first process
// has, while the sandbox's first process still ends the others; until they are reaped they count
// against the user's bound of processes, and a command that followed at once would find no room.
constexpr uint64_t kLongestTeardown = 2000;

void AwaitTheTeardown(const sigset_t& waiting_mask) {
  const uint64_t until = Milliseconds() + kLongestTeardown;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0) continue;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return;  // None is left.
    const uint64_t now = Milliseconds();
    if (now >= until) return;
    const uint64_t left = until - now < 10 ? until - now : 10;
    const timespec pause = {.tv_sec = 0, .tv_nsec = static_cast<long>(left) * 1000000};
    ppoll(nullptr, 0, &pause, &waiting_mask);
  }
}

// Ends as the launcher ended: by the same signal, or with its exit status.
[[noreturn]] void EndAs(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal_number);
    _exit(128 + signal_number);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kFailed);
}

// Carries the pipe until the launcher has ended, then what the pipe held at that time: what of the
// sandbox still holds it ends with the launcher.
[[noreturn]] void Carry(int from, pid_t child, uint64_t kept, const sigset_t& waiting_mask) {
  static char buffer[kBuffer];
  Cut cut(kept);
  int status = 0;
  bool open = true;
  pollfd output = {.fd = from, .events = POLLIN, .revents = 0};
  while (open) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) Fail("wait for", "the launcher");
    const int ready = ppoll(&output, 1, cut.Tell(), &waiting_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail("wait for", "the output");
    }
    if (ready == 0) continue;
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;
    } else {
      cut.Pass(buffer, static_cast<size_t>(got));
    }
  }
  if (open) {
    // What it held when the launcher ended, and no more than that of what others still write.
    fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
    const int held = fcntl(from, F_GETPIPE_SZ);
    for (long left = held > 0 ? held : static_cast<long>(kBuffer); left > 0;) {
      const ssize_t got = read(from, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      cut.Pass(buffer, static_cast<size_t>(got));
      left -= got;
    }
  } else {
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) Fail("wait for", "the launcher");
    }
  }
  cut.Finish();
  AwaitTheTeardown(waiting_mask);
  EndAs(status);
}

}  // namespace

void KeepOutput(unsigned long long kept) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("make", "the pipe");
  // Before the child is there, so that no end of it goes unseen.
  sigset_t child_ended;
  sigset_t before;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_ended, &before);
  struct sigaction woken = {};
  woken.sa_handler = ChildEnded;
  sigaction(SIGCHLD, &woken, nullptr);
  // A process that may not be traced keeps its descriptors out of the others' reach
  // (/proc/PID/fd), so that nothing of the child's reaches our output but through the pipe. The
  // child is traceable again once it becomes its program.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) Fail("hide", "the output");
  // What the launcher leaves when it ends comes to this process, which waits for it to end.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) Fail("take in", "the launch's processes");
  const pid_t parent = getppid();
  const pid_t child = fork();
  if (child < 0) Fail("start", "the launcher");
  if (child == 0) {
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (dup2(ends[1], STDOUT_FILENO) < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
      Fail("redirect", "the output");
    }
    close(ends[0]);
    close(ends[1]);
    return;
  }
  close(ends[1]);
  // The launcher ends with its parent (--die-with-parent), now this process, which is then to end
  // with the one that started it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(kFailed);
  // It keeps the launch's short turns, as the launcher does, so that the end of a short command
  // waits behind no busy program; what it spends is its group's all the same.
  sigset_t waiting = before;
  sigdelset(&waiting, SIGCHLD);
  Carry(ends[0], child, kept, waiting);
}

}  // namespace loom::confine::helper
