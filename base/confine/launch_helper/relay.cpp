// The relay of a confined child's own network: run inside its sandbox, it listens where the child
// finds the host's sockets, and then becomes the child.
#include "base/confine/launch_helper/relay.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/confine/launch_helper/carrier.h"
#include "base/os/turns.h"

namespace loom::confine::helper {
namespace {

constexpr int kMostListeners = 8;
constexpr int kFailed = 125;

struct Listener {
  int socket = -1;
  Destination to;      // where its connections go
  char held[32] = {};  // the path of a socket held open, where it is one
};

[[noreturn]] void Fail(const char* what, const char* detail) {
  dprintf(STDERR_FILENO, "the relays of the confined network did not start: %s %s: %s\n", what,
          detail, strerror(errno));
  _exit(kFailed);
}

[[noreturn]] void Serve(Listener* listeners, int count) {
  // It carries the child's traffic, which is the child's to wait for (see Relay).
  os::turns::SetTurn(0, 0);
  // Each connection is carried by a process of its own, which nobody waits for.
  signal(SIGCHLD, SIG_IGN);
  const int nothing = open("/dev/null", O_RDWR);
  if (nothing >= 0) {
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    dup2(nothing, STDERR_FILENO);
    if (nothing > STDERR_FILENO) close(nothing);
  }
  pollfd waiting[kMostListeners];
  for (int i = 0; i < count; ++i) {
    waiting[i] = {.fd = listeners[i].socket, .events = POLLIN, .revents = 0};
  }
  for (;;) {
    if (poll(waiting, count, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    for (int i = 0; i < count; ++i) {
      if (waiting[i].revents == 0) continue;
      const int accepted = accept4(listeners[i].socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        // Out of descriptors or processes: wait a little rather than spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          usleep(100 * 1000);
        }
        continue;
      }
      const pid_t carrier = StartCarrier(accepted, listeners[i].to);
      close(accepted);
      if (carrier < 0) usleep(100 * 1000);
    }
  }
}

int Port(const char* text) {
  char* end = nullptr;
  const long port = strtol(text, &end, 10);
  if (end == text || *end != '\0' || port <= 0 || port > 65535) {
    errno = EINVAL;
    Fail("port", text);
  }
  return static_cast<int>(port);
}

// Started as a sibling of the relay's, so that the server's parent is the sandbox's first
// process, not the program, which would otherwise find a child that it never started. Nobody waits
// for it: the listeners take connections from now on, which it accepts once it runs.
void StartServer(Listener* listeners, int count) {
  const long server = syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0);
  if (server < 0) Fail("start", "the server");
  if (server == 0) Serve(listeners, count);
  for (int i = 0; i < count; ++i) close(listeners[i].socket);
}

// A program that may write no byte of a file may map none shared either: through such a map it
// writes into the file's size, its holes among it, with no call that the bound of a file's size
// sees. A map that is only read is refused too, since it can be made writable later. Maps of
// memory alone, and private maps of files, are left as they are. For each architecture that a
// child may call in, the calls that map (the old one of 32-bit x86, which takes its arguments in
// memory that these rules cannot read, refused whole) answer EPERM, as for a file that cannot be
// mapped so.
void RefuseSharedFileMaps() {
#if defined(__x86_64__) || defined(__aarch64__)
  const sock_filter refuse = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
  const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  // Every map call of these takes its flags fourth.
  const auto flags = static_cast<uint32_t>(offsetof(seccomp_data, args) + 3 * sizeof(uint64_t));
#if defined(__x86_64__)
  constexpr uint32_t kNative = AUDIT_ARCH_X86_64, kOther = AUDIT_ARCH_I386;
  constexpr uint32_t kMap = __NR_mmap, kMapX32 = 0x40000000 | __NR_mmap, kOldMap = 90;
#else
  constexpr uint32_t kNative = AUDIT_ARCH_AARCH64, kOther = AUDIT_ARCH_ARM;
  constexpr uint32_t kMap = __NR_mmap, kMapX32 = __NR_mmap, kOldMap = 0xffffffff;
#endif
  constexpr uint32_t kMap2 = 192;  // mmap2 of 32-bit x86 and Arm alike
  sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNative, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOther, 5, 0),
      allow,
      // The native calls: mmap, and that of x32.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kMap, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kMapX32, 5, 0),
      allow,
      // The 32-bit calls: the old mmap, and mmap2.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOldMap, 0, 1),
      refuse,
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kMap2, 0, 4),
      // A map's flags: shared, and of a file.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_SHARED, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_ANONYMOUS, 1, 0),
      refuse,
      allow,
  };
  const sock_fprog program{.len = sizeof(rules) / sizeof(rules[0]), .filter = rules};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    Fail("refuse shared maps of", "files");
  }
#endif
}

void BoundFiles(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long most = strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-') {
    errno = EINVAL;
    Fail("bound the size of a file to", text);
  }
  const rlimit limit{.rlim_cur = most, .rlim_max = most};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Fail("bound the size of a file to", text);
  if (most == 0) RefuseSharedFileMaps();
}

}  // namespace

int Relay(int argc, char** argv) {
  Listener listeners[kMostListeners];
  int count = 0;
  int next = 1;
  const char* most_file_bytes = nullptr;
  if (next + 1 < argc && strcmp(argv[next], "-f") == 0) {
    most_file_bytes = argv[next + 1];
    next += 2;
  }
  for (; next < argc && strcmp(argv[next], "--") != 0; next += 3) {
    if (next + 2 >= argc || count == kMostListeners) {
      errno = EINVAL;
      Fail("usage", argv[next]);
    }
    Listener& listener = listeners[count++];
    if (strcmp(argv[next], "-t") == 0) {
      const int port = Port(argv[next + 1]);
      char* end = nullptr;
      const long held = strtol(argv[next + 2], &end, 10);
      // Connected to by its path in /proc, and kept from the program, which reaches it only here.
      if (end == argv[next + 2] || *end != '\0' || held <= STDERR_FILENO || held > 65535 ||
          fcntl(static_cast<int>(held), F_SETFD, FD_CLOEXEC) != 0) {
        errno = errno == 0 ? EINVAL : errno;
        Fail("hold the socket", argv[next + 2]);
      }
      snprintf(listener.held, sizeof listener.held, "/proc/self/fd/%ld", held);
      listener.to = {.path = listener.held};
      listener.socket = ListenOnLoopback(port);
      if (listener.socket < 0) Fail("listen on port", argv[next + 1]);
    } else if (strcmp(argv[next], "-u") == 0) {
      listener.to = {.port = Port(argv[next + 2])};
      listener.socket = ListenAt(argv[next + 1]);
      if (listener.socket < 0) Fail("listen at", argv[next + 1]);
    } else {
      errno = EINVAL;
      Fail("usage", argv[next]);
    }
  }
  if (next + 1 >= argc) {
    errno = EINVAL;
    Fail("usage", "no program");
  }
  if (count > 0) StartServer(listeners, count);
  if (most_file_bytes != nullptr) BoundFiles(most_file_bytes);
  // The steps of the launch took the engine's short turns, so that none of them waits behind
  // another project's busy programs; the child's own programs take the scheduler's, as theirs do.
  os::turns::SetTurn(0, 0);
  execvp(argv[next + 1], argv + next + 1);
  // A file of commands without a first line that names its interpreter is the shell's, as a shell
  // and the launcher take it; this C library's execvp does not try that itself.
  if (errno == ENOEXEC && strchr(argv[next + 1], '/') != nullptr) {
    argv[next] = const_cast<char*>("sh");
    execv("/bin/sh", argv + next);
    errno = ENOEXEC;
  }
  dprintf(STDERR_FILENO, "%s: %s\n", argv[next + 1], strerror(errno));
  _exit(errno == ENOENT ? 127 : 126);
}

}  // namespace loom::confine::helper
