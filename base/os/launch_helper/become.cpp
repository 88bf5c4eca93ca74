/*
 * Turns the current process into the confined child: it carries out the flags before "--" in the
 * order given, then replaces itself with the program named after it. Each step takes effect at
 * once, so "-u", which gives up root for good, has to follow whatever still needs root. A step
 * that fails ends the process with status 125 and a message whose reason comes from errno, which
 * is why the checks made here set errno before they call Fail.
 */
#include "base/os/launch_helper/become.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace loom::os::helper {
namespace {

constexpr int kFailed = 125;

[[noreturn]] void Fail(const char* what, const char* detail) {
  dprintf(STDERR_FILENO, "the confined child could not be started: %s %s: %s\n", what, detail,
          strerror(errno));
  _exit(kFailed);
}

unsigned long long Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = strtoull(text, &end, 10);
  // The sign is checked because strtoull takes "-1" without an error and wraps it to the largest
  // value.
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-') {
    errno = EINVAL;
    Fail("number", text);
  }
  return number;
}

void Join(const char* members) {
  const int file = open(members, O_WRONLY | O_CLOEXEC);
  if (file < 0) Fail("join", members);
  char line[32];
  const int size = snprintf(line, sizeof line, "%d\n", getpid());
  if (write(file, line, static_cast<size_t>(size)) != size) Fail("join", members);
  close(file);
}

void Bound(int resource, const char* text, const char* name) {
  const rlim_t most = Number(text);
  const rlimit limit{.rlim_cur = most, .rlim_max = most};
  if (setrlimit(resource, &limit) != 0) Fail("bound", name);
}

void BecomeUser(const char* uid_text, const char* gid_text) {
  const auto uid = static_cast<uid_t>(Number(uid_text));
  const auto gid = static_cast<gid_t>(Number(gid_text));
  if (uid == 0 || gid == 0) {
    errno = EPERM;
    Fail("become", "root");
  }
  // Groups change first, while the process is still root; after setresuid it would lack the right
  // to.
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    Fail("become user", uid_text);
  }
  // For good: none of root's ids is left to go back to.
  if (setuid(0) == 0 || getuid() != uid || geteuid() != uid || getgid() != gid) {
    errno = EPERM;
    Fail("become user", uid_text);
  }
}

}  // namespace

int Become(int argc, char** argv) {
  int next = 1;
  while (next < argc && strcmp(argv[next], "--") != 0) {
    const char* flag = argv[next];
    // Counts the flag itself: "-u 1000 1000" is three words, the others two, so `next` lands on
    // the following flag.
    const int words = strcmp(flag, "-u") == 0 ? 3 : 2;
    if (next + words > argc) {
      errno = EINVAL;
      Fail("usage", flag);
    }
    if (strcmp(flag, "-g") == 0) {
      Join(argv[next + 1]);
    } else if (strcmp(flag, "-n") == 0) {
      Bound(RLIMIT_NPROC, argv[next + 1], "processes");
    } else if (strcmp(flag, "-f") == 0) {
      Bound(RLIMIT_FSIZE, argv[next + 1], "file size");
    } else if (strcmp(flag, "-u") == 0) {
      BecomeUser(argv[next + 1], argv[next + 2]);
    } else {
      errno = EINVAL;
      Fail("usage", flag);
    }
    next += words;
  }
  if (next + 1 >= argc) {
    errno = EINVAL;
    Fail("usage", "no program");
  }
  execv(argv[next + 1], argv + next + 1);
  Fail("start", argv[next + 1]);
}

}  // namespace loom::os::helper
