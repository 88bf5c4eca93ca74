#include "base/confine/launch_helper/output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/confine/launch_helper/carrier.h"
#include "base/os/turns.h"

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

// The earlier of two time-outs of ppoll, either of which may be none.
const timespec* Earlier(const timespec* a, const timespec* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec) ? a : b;
}

// The proxy's port on the child's loopback, served until the launcher ends.
class ProxyPort {
 public:
  // Listens on 127.0.0.1:`port`, for the Unix socket open as `proxy`.
  void Open(int port, int proxy) {
    snprintf(held_, sizeof held_, "/proc/self/fd/%d", proxy);
    listening_ = ListenOnLoopback(port);
    if (listening_ < 0 || fcntl(listening_, F_SETFL, O_NONBLOCK) != 0) {
      Fail("listen on the proxy's port", held_);
    }
  }

  // What ppoll is to wait for: none while it pauses.
  int Waited() const {
    return listening_ >= 0 && Milliseconds() >= paused_until_ ? listening_ : -1;
  }
  const timespec* Pause() {
    if (listening_ < 0) return nullptr;
    const uint64_t now = Milliseconds();
    if (now >= paused_until_) return nullptr;
    due_ = {.tv_sec = 0, .tv_nsec = static_cast<long>(paused_until_ - now) * 1000000};
    return &due_;
  }

  // Takes one connection; where it cannot be carried now, it is closed, and the port is not
  // waited for for a while rather than spun on.
  void Accept() {
    const int accepted = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) PauseAWhile();
      return;
    }
    const pid_t carrier = count_ < kMostCarriers ? StartCarrier(accepted, {.path = held_}) : -1;
    close(accepted);
    if (carrier < 0) {
      PauseAWhile();
      return;
    }
    carriers_[count_++] = carrier;
  }

  // A carrier that has ended and been reaped, whose pid may be another's from now on.
  void Forget(pid_t pid) {
    for (int at = 0; at < count_; ++at) {
      if (carriers_[at] != pid) continue;
      carriers_[at] = carriers_[--count_];
      return;
    }
  }

  // Takes no connection more and ends every carrier, whose connections may never end by
  // themselves; they are reaped with the rest of the launch.
  void End() {
    if (listening_ >= 0) close(listening_);
    listening_ = -1;
    for (int at = 0; at < count_; ++at) kill(carriers_[at], SIGKILL);
  }

 private:
  // Past as many at once, a connection is refused: each is a process of the user's.
  static constexpr int kMostCarriers = 1024;
  static constexpr uint64_t kPause = 100;

  void PauseAWhile() { paused_until_ = Milliseconds() + kPause; }

  int listening_ = -1;
  char held_[32] = {};
  pid_t carriers_[kMostCarriers] = {};
  int count_ = 0;
  uint64_t paused_until_ = 0;
  timespec due_{};
};

// The first process of the launcher's sandbox, whose children are to take the scheduler's own
// turns: the launcher tells its pid, in a few lines of JSON ("child-pid": PID), and the process
// waits until it is let go. What the launcher tells is read to its end, which it may write in
// more than one piece: it would be ended by a pipe closed before it.
class FirstProcess {
 public:
  void Open(int told, int waits) {
    told_ = told;
    waits_ = waits;
  }

  int Waited() const { return told_; }

  void Read() {
    char piece[512];
    const ssize_t got = read(told_, piece, sizeof piece);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got > 0) {
      // What it says past what is kept says nothing of its pid.
      const size_t taken = static_cast<size_t>(got) < sizeof text_ - 1 - size_
                               ? static_cast<size_t>(got)
                               : sizeof text_ - 1 - size_;
      memcpy(text_ + size_, piece, taken);
      size_ += taken;
      text_[size_] = '\0';
      if (waits_ >= 0 && Told(/*whole=*/false) > 0) {
        os::turns::ChildrenTakeTheSchedulersTurns(Told(/*whole=*/false));
        LetGo();
      }
      return;
    }
    if (waits_ >= 0 && Told(/*whole=*/true) > 0) {
      os::turns::ChildrenTakeTheSchedulersTurns(Told(/*whole=*/true));
    }
    End();
  }

  // Whatever it was told, the process goes on: it must not wait for a launch that cannot be.
  void LetGo() {
    if (waits_ < 0) return;
    send(waits_, "1", 1, MSG_NOSIGNAL);
    close(waits_);
    waits_ = -1;
  }

  void End() {
    LetGo();
    if (told_ >= 0) close(told_);
    told_ = -1;
  }

 private:
  // The pid told, once all of its digits are there, which they are at its end where all of it is
  // `whole`; 0 before.
  long Told(bool whole) const {
    const char* key = strstr(text_, "\"child-pid\"");
    if (key == nullptr) return 0;
    const char* at = key + strlen("\"child-pid\"");
    while (*at == ' ' || *at == ':') ++at;
    // No pid has more digits than the most that the system gives (2^22).
    long pid = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9' && digits < 8; ++at, ++digits) pid = pid * 10 + (*at - '0');
    return digits == 0 || digits == 8 || (*at == '\0' && !whole) ? 0 : pid;
  }

  int told_ = -1;
  int waits_ = -1;
  char text_[512] = {};
  size_t size_ = 0;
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
// sandbox still holds it ends with the launcher. Meanwhile it serves the proxy's port and lets the
// sandbox's first process go on, where they are given.
[[noreturn]] void Carry(int from, pid_t child, uint64_t kept, const sigset_t& waiting_mask,
                        ProxyPort* proxy, FirstProcess* first) {
  static char buffer[kBuffer];
  Cut cut(kept);
  int status = 0;
  bool open = true;
  for (bool ended = false; !ended;) {
    for (;;) {
      int reaped_status = 0;
      const pid_t reaped = waitpid(-1, &reaped_status, WNOHANG);
      if (reaped < 0 && errno == EINTR) continue;
      if (reaped == 0 || (reaped < 0 && ended)) break;
      if (reaped < 0) Fail("wait for", "the launcher");
      if (reaped == child) {
        status = reaped_status;
        ended = true;
      } else if (proxy != nullptr) {
        proxy->Forget(reaped);
      }
    }
    if (ended) break;
    pollfd waiting[3] = {
        {.fd = open ? from : -1, .events = POLLIN, .revents = 0},
        {.fd = proxy != nullptr ? proxy->Waited() : -1, .events = POLLIN, .revents = 0},
        {.fd = first != nullptr ? first->Waited() : -1, .events = POLLIN, .revents = 0}};
    const timespec* due = Earlier(cut.Tell(), proxy != nullptr ? proxy->Pause() : nullptr);
    const int ready = ppoll(waiting, 3, due, &waiting_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail("wait for", "the output");
    }
    if (waiting[2].revents != 0) first->Read();
    if (waiting[1].revents != 0) proxy->Accept();
    if (waiting[0].revents == 0) continue;
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;
    } else {
      cut.Pass(buffer, static_cast<size_t>(got));
    }
  }
  if (proxy != nullptr) proxy->End();
  if (first != nullptr) first->End();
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
  }
  cut.Finish();
  AwaitTheTeardown(waiting_mask);
  EndAs(status);
}

// A descriptor of this process's at `descriptor` or above, not inherited, in place of `open`.
int MovedTo(int open, int descriptor) {
  const int moved = fcntl(open, F_DUPFD_CLOEXEC, descriptor);
  if (moved < 0) Fail("move", "a descriptor");
  close(open);
  return moved;
}

// Puts `open` at `descriptor` in the launcher, which inherits it there.
void GiveAt(int open, int descriptor) {
  if (dup2(open, descriptor) != descriptor) Fail("hand over", "a descriptor");
  close(open);
}

}  // namespace

void KeepOutput(unsigned long long kept, const Beside& beside) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("make", "the pipe");
  // What the first process of the sandbox is told on and waits on, held past the numbers at which
  // the launcher is to find them, so that neither takes the other's place when it is put there.
  int told[2] = {-1, -1};
  int waits[2] = {-1, -1};
  if (beside.info >= 0) {
    if (beside.info <= STDERR_FILENO || beside.block <= STDERR_FILENO ||
        beside.info == beside.block) {
      errno = EINVAL;
      Fail("hand over", "the first process's descriptors");
    }
    if (pipe2(told, O_CLOEXEC) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, waits) != 0) {
      Fail("make", "the first process's descriptors");
    }
    const int above = (beside.info > beside.block ? beside.info : beside.block) + 1;
    int* const moved[] = {&told[0], &told[1], &waits[0], &waits[1]};
    for (int* open : moved) *open = MovedTo(*open, above);
  }
  // Listening before the launcher starts, so that the child never finds the port closed.
  static ProxyPort proxy;
  if (beside.proxy_port > 0) proxy.Open(beside.proxy_port, beside.proxy);
  static FirstProcess first;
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
    if (beside.info >= 0) {
      GiveAt(told[1], beside.info);
      GiveAt(waits[1], beside.block);
      close(told[0]);
      close(waits[0]);
    }
    return;
  }
  close(ends[1]);
  if (beside.info >= 0) {
    close(told[1]);
    close(waits[1]);
    first.Open(told[0], waits[0]);
  }
  // The launcher ends with its parent (--die-with-parent), now this process, which is then to end
  // with the one that started it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(kFailed);
  // It keeps the launch's short turns, as the launcher does, so that the end of a short command
  // waits behind no busy program; what it spends is its group's all the same.
  sigset_t waiting = before;
  sigdelset(&waiting, SIGCHLD);
  Carry(ends[0], child, kept, waiting, beside.proxy_port > 0 ? &proxy : nullptr,
        beside.info >= 0 ? &first : nullptr);
}

}  // namespace loom::confine::helper
