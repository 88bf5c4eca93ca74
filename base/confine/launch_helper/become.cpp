#include "base/confine/launch_helper/become.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/confine/launch_helper/output.h"

namespace loom::confine::helper {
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

void Mask(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long mask = strtoul(text, &end, 8);
  if (end == text || *end != '\0' || errno != 0 || mask > 0777) {
    errno = EINVAL;
    Fail("mask", text);
  }
  umask(static_cast<mode_t>(mask));
}

void Bound(int resource, const char* text, const char* name) {
  const rlim_t most = Number(text);
  const rlimit limit{.rlim_cur = most, .rlim_max = most};
  if (setrlimit(resource, &limit) != 0) Fail("bound", name);
}

// The system's calls for mounts by descriptor, which the C library has no names for.
constexpr unsigned kOpenTreeClone = 1;              // OPEN_TREE_CLONE
constexpr unsigned kMoveFromEmptyPath = 0x4;        // MOVE_MOUNT_F_EMPTY_PATH
constexpr unsigned kMoveToEmptyPath = 0x40;         // MOVE_MOUNT_T_EMPTY_PATH
constexpr unsigned long long kAttrReadOnly = 0x1;   // MOUNT_ATTR_RDONLY
constexpr unsigned long long kAttrNoSetuid = 0x2;   // MOUNT_ATTR_NOSUID
constexpr unsigned long long kAttrNoDevices = 0x4;  // MOUNT_ATTR_NODEV
struct MountAttributes {
  unsigned long long set, clear, propagation, user_namespace;
};

// Gives the launch a mount namespace of its own whose /dev is what the sandbox's /dev is to be,
// read-only, so that the launcher binds it whole: the host's device nodes that programs need, the
// links to a process's own descriptors, a folder for shared memory to be mounted on and a
// hierarchy of terminals of the launch's own. Built with the launcher's own --dev, it would cost
// a mount for each node, which is most of what a short command's confinement costs.
void MakeDevices() {
  static const char* const kNodes[] = {"null", "zero", "full", "random", "urandom", "tty"};
  struct stat nodes[sizeof kNodes / sizeof kNodes[0]];
  char path[64];
  for (size_t node = 0; node < sizeof kNodes / sizeof kNodes[0]; ++node) {
    snprintf(path, sizeof path, "/dev/%s", kNodes[node]);
    if (stat(path, &nodes[node]) != 0) Fail("devices", path);
    if (!S_ISCHR(nodes[node].st_mode)) {
      errno = ENODEV;
      Fail("devices", path);
    }
  }
  if (unshare(CLONE_NEWNS) != 0) Fail("devices", "mount namespace");
  // Nothing mounted from here on reaches the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) Fail("devices", "/");
  // The launcher copies every mount of this namespace into the child's and reads their whole list
  // again at each folder that it binds: the host's /sys, which holds many and of which it binds
  // nothing, is left out. Where the system keeps it, it stays.
  umount2("/sys", MNT_DETACH);
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=64k,nr_inodes=64") != 0) {
    Fail("devices", "/dev");
  }
  const mode_t mask = umask(0);
  for (size_t node = 0; node < sizeof kNodes / sizeof kNodes[0]; ++node) {
    snprintf(path, sizeof path, "/dev/%s", kNodes[node]);
    if (mknod(path, S_IFCHR | (nodes[node].st_mode & 0777), nodes[node].st_rdev) != 0) {
      Fail("devices", path);
    }
  }
  static const char* const kLinks[][2] = {
      {"/proc/self/fd/0", "/dev/stdin"},  {"/proc/self/fd/1", "/dev/stdout"},
      {"/proc/self/fd/2", "/dev/stderr"}, {"/proc/self/fd", "/dev/fd"},
      {"/proc/kcore", "/dev/core"},       {"pts/ptmx", "/dev/ptmx"}};
  for (const auto& link : kLinks) {
    if (symlink(link[0], link[1]) != 0) Fail("devices", link[1]);
  }
  static const char* const kFolders[] = {"/dev/shm", "/dev/pts"};
  for (const char* folder : kFolders) {
    if (mkdir(folder, 0755) != 0) Fail("devices", folder);
  }
  umask(mask);
  if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
            "newinstance,ptmxmode=0666,mode=620") != 0) {
    Fail("devices", "/dev/pts");
  }
  // Written through its nodes only: a file left there would take memory past every bound of the
  // child's but its group's. Set by the call that later steps in this namespace use too (-h), so
  // that a kernel without it has no namespace of the launch's own at all.
  MountAttributes read_only{
      .set = kAttrReadOnly | kAttrNoSetuid, .clear = 0, .propagation = 0, .user_namespace = 0};
  if (syscall(SYS_mount_setattr, AT_FDCWD, "/dev", 0, &read_only, sizeof read_only) != 0) {
    Fail("devices", "/dev read-only");
  }
}

// The ids of the user that -u names among the steps before "--", which what the launch's own mount
// namespace holds for the child is given to before it becomes that user; false where none does.
bool UserNamed(int argc, char** argv, uid_t& uid, gid_t& gid) {
  for (int at = 1; at < argc && strcmp(argv[at], "--") != 0; ++at) {
    if (strcmp(argv[at], "-u") != 0 || at + 2 >= argc) continue;
    uid = static_cast<uid_t>(Number(argv[at + 1]));
    gid = static_cast<gid_t>(Number(argv[at + 2]));
    return true;
  }
  return false;
}

// Mounts an empty folder of memory at `at`, which only the child's user may write, as the
// launcher's own --tmpfs makes it: `bytes` at most where more than 0, no device and no program
// that runs as its owner.
void MountMemory(const char* at, unsigned long long bytes, uid_t uid, gid_t gid) {
  char options[96];
  if (bytes > 0) {
    snprintf(options, sizeof options, "size=%llu,mode=0755,uid=%u,gid=%u", bytes, uid, gid);
  } else {
    snprintf(options, sizeof options, "mode=0755,uid=%u,gid=%u", uid, gid);
  }
  if (mount("tmpfs", at, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) Fail("mount", at);
}

// Covers `folder`, in the launch's own mount namespace, with an empty folder that cannot be
// written, as the launcher's --tmpfs and --remount-ro would; the launcher then carries it into the
// sandbox with the system folder that holds it, which it binds whole. Made read-only at once, it
// needs no second mount.
void Cover(const char* folder, uid_t uid, gid_t gid) {
  char options[64];
  snprintf(options, sizeof options, "mode=0755,uid=%u,gid=%u", uid, gid);
  if (mount("tmpfs", folder, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, options) != 0) {
    Fail("cover", folder);
  }
}

// The Unix socket at `path`, held open (O_PATH), where the descriptor is not inherited.
int HeldSocket(const char* path) {
  const int held = open(path, O_PATH | O_CLOEXEC);
  struct stat socket{};
  if (held < 0 || fstat(held, &socket) != 0) Fail("hold", path);
  if (!S_ISSOCK(socket.st_mode)) {
    errno = ENOTSOCK;
    Fail("hold", path);
  }
  return held;
}

// Covers the file `name` in the folder held open as the descriptor `text` with an empty one that
// cannot be read or written, as the launcher's --ro-bind of /dev/null over it would, where the
// launcher's bind of that folder carries it in. The folder is found where the launcher finds it,
// by the path that the descriptor has, and taken only where it is the one held; what is covered
// is found beneath it, never through a link.
void CoverInHeld(const char* text, const char* name) {
  const auto held = static_cast<int>(Number(text));
  char link[32];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", held);
  const ssize_t size = readlink(link, path, sizeof path - 1);
  if (held <= STDERR_FILENO || size <= 0 || static_cast<size_t>(size) >= sizeof path - 1) {
    Fail("cover held", text);
  }
  path[size] = '\0';
  if (path[0] != '/' || name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 ||
      strcmp(name, "..") == 0) {
    errno = EINVAL;
    Fail("cover held", name);
  }
  const int folder = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat found{};
  struct stat kept{};
  if (folder < 0 || fstat(folder, &found) != 0 || fstat(held, &kept) != 0) Fail("cover held", path);
  if (found.st_dev != kept.st_dev || found.st_ino != kept.st_ino) {
    errno = ESTALE;
    Fail("cover held", path);
  }
  const int file = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat entry{};
  if (file < 0 || fstat(file, &entry) != 0) Fail("cover held", name);
  if (!S_ISREG(entry.st_mode)) {
    errno = EINVAL;
    Fail("cover held", name);
  }
  const int cover =
      static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, "/dev/null", kOpenTreeClone | O_CLOEXEC));
  MountAttributes attributes{.set = kAttrReadOnly | kAttrNoSetuid | kAttrNoDevices,
                             .clear = 0,
                             .propagation = 0,
                             .user_namespace = 0};
  if (cover < 0 ||
      syscall(SYS_mount_setattr, cover, "", AT_EMPTY_PATH, &attributes, sizeof attributes) != 0 ||
      syscall(SYS_move_mount, cover, "", file, "", kMoveFromEmptyPath | kMoveToEmptyPath) != 0) {
    Fail("cover held", name);
  }
  close(cover);
  close(file);
  close(folder);
}

// Holds the Unix socket at `path` open as descriptor `text`, for the launcher to pass on to the
// relay, which reaches it through that (relay -t): no mount of it is needed in the sandbox.
void HoldSocket(const char* path, const char* text) {
  const auto descriptor = static_cast<int>(Number(text));
  if (descriptor <= STDERR_FILENO) {
    errno = EINVAL;
    Fail("hold", path);
  }
  const int held = HeldSocket(path);
  // Open already where it may be, as the lowest number free.
  if (held != descriptor) {
    if (dup2(held, descriptor) != descriptor) Fail("hold", path);
    close(held);
  } else if (fcntl(held, F_SETFD, 0) != 0) {
    Fail("hold", path);
  }
}

// A descriptor number of the launcher's that a step names, past the standard ones.
int Descriptor(const char* text) {
  const unsigned long long descriptor = Number(text);
  if (descriptor <= STDERR_FILENO || descriptor > 65535) {
    errno = EINVAL;
    Fail("descriptor", text);
  }
  return static_cast<int>(descriptor);
}

// Moves into the network namespace that `text` names, a descriptor, made for the child ahead.
void JoinNetwork(const char* text) {
  const auto descriptor = static_cast<int>(Number(text));
  if (descriptor <= STDERR_FILENO || setns(descriptor, CLONE_NEWNET) != 0) Fail("network", text);
  close(descriptor);
}

void BecomeUser(const char* uid_text, const char* gid_text) {
  const auto uid = static_cast<uid_t>(Number(uid_text));
  const auto gid = static_cast<gid_t>(Number(gid_text));
  if (uid == 0 || gid == 0) {
    errno = EPERM;
    Fail("become", "root");
  }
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
  bool keeps_output = false;
  unsigned long long kept_output = 0;
  bool made_devices = false;
  Beside beside;
  // What -s, -c and -h mount lies in the namespace that -d makes, and what -s and -c mount is the
  // child's user's.
  const auto own_namespace = [&](const char* flag) {
    if (!made_devices) {
      errno = EINVAL;
      Fail("usage", flag);
    }
  };
  const auto own_mounts = [&](const char* flag, uid_t& uid, gid_t& gid) {
    if (!made_devices || !UserNamed(argc, argv, uid, gid)) {
      errno = EINVAL;
      Fail("usage", flag);
    }
  };
  while (next < argc && strcmp(argv[next], "--") != 0) {
    const char* flag = argv[next];
    const int words = strcmp(flag, "-u") == 0 || strcmp(flag, "-p") == 0 ||
                              strcmp(flag, "-l") == 0 || strcmp(flag, "-r") == 0 ||
                              strcmp(flag, "-h") == 0
                          ? 3
                      : strcmp(flag, "-d") == 0 ? 1
                                                : 2;
    if (next + words > argc) {
      errno = EINVAL;
      Fail("usage", flag);
    }
    if (strcmp(flag, "-g") == 0) {
      Join(argv[next + 1]);
    } else if (strcmp(flag, "-m") == 0) {
      Mask(argv[next + 1]);
    } else if (strcmp(flag, "-n") == 0) {
      Bound(RLIMIT_NPROC, argv[next + 1], "processes");
    } else if (strcmp(flag, "-f") == 0) {
      Bound(RLIMIT_FSIZE, argv[next + 1], "file size");
    } else if (strcmp(flag, "-N") == 0) {
      JoinNetwork(argv[next + 1]);
    } else if (strcmp(flag, "-d") == 0) {
      MakeDevices();
      made_devices = true;
    } else if (strcmp(flag, "-s") == 0) {
      uid_t uid = 0;
      gid_t gid = 0;
      own_mounts(flag, uid, gid);
      MountMemory("/dev/shm", Number(argv[next + 1]), uid, gid);
    } else if (strcmp(flag, "-c") == 0) {
      uid_t uid = 0;
      gid_t gid = 0;
      own_mounts(flag, uid, gid);
      Cover(argv[next + 1], uid, gid);
    } else if (strcmp(flag, "-h") == 0) {
      own_namespace(flag);
      CoverInHeld(argv[next + 1], argv[next + 2]);
    } else if (strcmp(flag, "-u") == 0) {
      BecomeUser(argv[next + 1], argv[next + 2]);
    } else if (strcmp(flag, "-p") == 0) {
      HoldSocket(argv[next + 1], argv[next + 2]);
    } else if (strcmp(flag, "-l") == 0) {
      beside.proxy = HeldSocket(argv[next + 1]);
      const unsigned long long port = Number(argv[next + 2]);
      if (port == 0 || port > 65535) {
        errno = EINVAL;
        Fail("port", argv[next + 2]);
      }
      beside.proxy_port = static_cast<int>(port);
    } else if (strcmp(flag, "-r") == 0) {
      beside.info = Descriptor(argv[next + 1]);
      beside.block = Descriptor(argv[next + 2]);
    } else if (strcmp(flag, "-o") == 0) {
      keeps_output = true;
      kept_output = Number(argv[next + 1]);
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
  // After every other step, so that what carries the output is as bounded as the launch.
  if ((beside.proxy_port > 0 || beside.info >= 0) && !keeps_output) {
    errno = EINVAL;
    Fail("usage", "-l and -r need -o");
  }
  if (keeps_output) KeepOutput(kept_output, beside);
  execv(argv[next + 1], argv + next + 1);
  Fail("start", argv[next + 1]);
}

}  // namespace loom::confine::helper
