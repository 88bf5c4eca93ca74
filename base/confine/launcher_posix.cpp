#include "base/confine/launcher_posix.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/run.h"
#include "base/os/system_error.h"

namespace loom::confine {

using namespace os;

// The helper of confined launches, built from launch_helper/, linked statically.
extern const std::string_view kLaunchHelperImage;

namespace {

constexpr std::string_view kLauncher = "bwrap";
// The file mode creation mask of a confined child and all that it starts.
constexpr std::string_view kChildMask = "077";

// What the namespaces that confinement needs gave, by the words that start the launcher, found
// once for each.
Result<void> ProbeOnce(const std::vector<std::string>& start) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, Result<void>> probes;
  const std::lock_guard lock(mutex);
  if (const auto found = probes.find(start); found != probes.end()) return found->second;
  const std::vector<std::string> begun = TRY(Begun(start));
  std::vector<std::string> args(begun.begin() + 1, begun.end());
  args.insert(args.end(), {"--unshare-user", "--disable-userns", "--unshare-pid", "--unshare-net",
                           "--die-with-parent", "--ro-bind", "/usr", "/usr", "--symlink", "usr/bin",
                           "/bin", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64",
                           "/lib64", "/usr/bin/true"});
  const RunResult probe =
      Run(Context::Background().WithTimeout(30s),
          {.program = begun.front(), .args = std::move(args), .combine_output = true});
  Result<void> outcome;
  if (!probe.outcome) {
    outcome = Errorf("this host refuses the namespaces that confinement needs: {}: {}",
                     probe.outcome.error(), Trim(probe.out.text));
  }
  return probes.emplace(start, outcome).first->second;
}

Result<std::string> Installed(const Confinement& confinement, std::string_view program) {
  auto found = FindExecutable(program);
  if (!found) {
    return Errorf("{} is on, but {} is not installed, so nothing runs: {}", confinement.required_by,
                  program, found.error());
  }
  return found;
}

// Whether the helper can make a launch's /dev here (become -d), found once: root may be kept from
// mounting, as a service manager may keep it, and the launcher then makes the child's /dev itself.
bool HelperMakesDevicesOnce() {
  static const bool made = [] {
    const Result<std::string> helper = HelperPath();
    return helper && Run(Context::Background().WithTimeout(30s),
                         {.program = *helper,
                          .args = {std::string(kBecome), "-d", "--", "/usr/bin/true"},
                          .combine_output = true})
                         .outcome.has_value();
  }();
  return made;
}

// Network namespaces for confined children, each with its loopback up, made one ahead by a thread
// of their own, which moves into each as it makes it: a thread may, though a process of many
// threads may not move into other mounts or users. The launcher would otherwise make one at each
// start, which costs about a millisecond. Only root can make them; where none is ready, or none
// can be made here, the launcher makes the child's own.
class NetworkNamespaces {
 public:
  static NetworkNamespaces& Instance() {
    static NetworkNamespaces instance;
    return instance;
  }

  // The one made ahead, if any, which is then the caller's alone.
  std::shared_ptr<const Descriptor> Take() {
    std::shared_ptr<const Descriptor> taken;
    {
      const std::lock_guard lock(mutex_);
      taken = std::exchange(ready_, nullptr);
    }
    wanted_.notify_one();
    return taken;
  }

 private:
  NetworkNamespaces() : thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

  void Serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (wanted_.wait(lock, stop, [this] { return ready_ == nullptr; })) {
      lock.unlock();
      Descriptor made = Made();
      lock.lock();
      // This host does not let us make them: every launcher makes its own.
      if (!made.is_open()) return;
      ready_ = std::make_shared<const Descriptor>(std::move(made));
    }
  }

  // A new namespace, which this thread then is in, with its loopback up (which gives it 127.0.0.1
  // and ::1), as the launcher's own would be.
  static Descriptor Made() {
    if (unshare(CLONE_NEWNET) != 0) return {};
    const Descriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    if (!control.is_open() || ioctl(control.get(), SIOCGIFFLAGS, &loopback) != 0) return {};
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (ioctl(control.get(), SIOCSIFFLAGS, &loopback) != 0) return {};
    return Descriptor(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  }

  std::mutex mutex_;
  std::condition_variable_any wanted_;
  std::shared_ptr<const Descriptor> ready_;
  std::jthread thread_;  // Last, so that it stops before what it uses goes.
};

}  // namespace

Result<int> HelperOnce() {
  static const Result<int> helper = []() -> Result<int> {
    Descriptor file(memfd_create("launch-helper", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.is_open()) return LastSystemError("memfd_create", "launch helper");
    const std::string_view image = kLaunchHelperImage;
    if (pwrite(file.get(), image.data(), image.size(), 0) != std::ssize(image) ||
        fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0) {
      return LastSystemError("write", "launch helper");
    }
    return file.release();
  }();
  return helper;
}

Result<std::string> HelperPath() {
  return fmt::format("/proc/{}/fd/{}", getpid(), TRY(HelperOnce()));
}

// The program and first words of a launch that begins with `start`.
Result<std::vector<std::string>> Begun(const std::vector<std::string>& start) {
  if (start.front() != kBecome) return start;
  std::vector<std::string> begun = {TRY(HelperPath())};
  begun.insert(begun.end(), start.begin(), start.end());
  return begun;
}

// Whether the helper, as root, makes the child's /dev (become -d), which the launcher then binds
// whole, rather than the launcher binding in each of its nodes.
bool MakesItsDevices(const Confinement& confinement) {
  return confinement.user.has_value() && HelperMakesDevicesOnce();
}

// The words that start the launcher: the helper's words that set the child's mask (kChildMask)
// and, for a child that is bounded or is to be another host user, bound its processes and the
// size of a file it writes and become that user, then the launcher's path. The helper's own path
// comes before them at each launch (`Begun`).
Result<std::vector<std::string>> LauncherStart(const Confinement& confinement) {
  const std::string launcher = TRY(Installed(confinement, kLauncher));
  // What the child makes is its own user's alone, even in a folder that others may pass.
  std::vector<std::string> become = {"-m", std::string(kChildMask)};
  if (confinement.user) {
    const Owner& user = *confinement.user;
    if (user.uid <= 0 || user.gid <= 0) {
      return Errorf("{}: a confined child never runs as root (uid {}, gid {})",
                    confinement.required_by, user.uid, user.gid);
    }
    if (!CanChangeUsers()) {
      return Errorf("{}: only root can start a child as host user {}", confinement.required_by,
                    user.uid);
    }
    if (confinement.max_processes > 0) {
      become.insert(become.end(), {"-n", std::to_string(confinement.max_processes)});
    }
  }
  if (confinement.max_file_bytes > 0) {
    become.insert(become.end(), {"-f", std::to_string(confinement.max_file_bytes)});
  }
  // Last, since only root may raise the bounds above and make the child's /dev.
  if (confinement.user) {
    if (MakesItsDevices(confinement)) become.emplace_back("-d");
    become.insert(become.end(), {"-u", std::to_string(confinement.user->uid),
                                 std::to_string(confinement.user->gid)});
  }
  std::vector<std::string> start = {std::string(kBecome)};
  start.insert(start.end(), become.begin(), become.end());
  start.emplace_back("--");
  start.push_back(launcher);
  return start;
}

// Whether the launcher binds a folder held open (--bind-fd), found once.
Result<void> BindsHeldFoldersOnce(const std::string& launcher) {
  static std::mutex mutex;
  static std::map<std::string, Result<void>> probes;
  const std::lock_guard lock(mutex);
  if (const auto found = probes.find(launcher); found != probes.end()) return found->second;
  const RunResult help = Run(Context::Background().WithTimeout(30s),
                             {.program = launcher, .args = {"--help"}, .combine_output = true});
  Result<void> outcome;
  if (!help.out.text.contains("--bind-fd")) {
    outcome =
        Errorf("{} cannot bind a folder held open (--bind-fd, from version 0.10 on)", launcher);
  }
  return probes.emplace(launcher, outcome).first->second;
}

// Whether the launcher that `start` starts can confine a child here. That is found with the same
// words but for the bound of the user's processes: a user that has reached it at the time says
// nothing of this host, and what is found is kept for every launch after it.
Result<void> Probed(const Confinement& confinement, std::vector<std::string> start) {
  if (!start.empty() && start.front() == kBecome) {
    const auto end = std::ranges::find(start, "--");
    const auto bound = std::find(start.begin(), end, "-n");
    if (bound != end && bound + 1 != end) start.erase(bound, bound + 2);
  }
  const Result<void> probe = ProbeOnce(start);
  if (!probe) {
    return Errorf("{} is on, but {}, so nothing runs", confinement.required_by,
                  probe.error().text());
  }
  return {};
}

std::shared_ptr<const Descriptor> NetworkNamespaceMadeAhead() {
  return NetworkNamespaces::Instance().Take();
}

Result<void> ConfinementAvailable(const Confinement& confinement) {
  return Probed(confinement, TRY(LauncherStart(confinement)));
}

bool CanChangeUsers() { return geteuid() == 0; }

namespace {

// Adds `steps` to the helper's steps before the launcher, the helper first where it has none.
Result<void> AddSteps(ConfinedLaunch& launch, const std::vector<std::string>& steps, bool first) {
  if (launch.arguments.size() > 1 && launch.arguments[1] == kBecome) {
    const auto at =
        first ? launch.arguments.begin() + 2 : std::ranges::find(launch.arguments, "--");
    launch.arguments.insert(at, steps.begin(), steps.end());
    return {};
  }
  std::vector<std::string> start = {TRY(HelperPath()), std::string(kBecome)};
  start.insert(start.end(), steps.begin(), steps.end());
  start.emplace_back("--");
  start.push_back(launch.path);
  start.insert(start.end(), launch.arguments.begin() + 1, launch.arguments.end());
  launch.path = start.front();
  launch.arguments = std::move(start);
  return {};
}

}  // namespace

Result<void> JoinOnStart(ConfinedLaunch& launch, const std::vector<std::string>& member_lists) {
  if (member_lists.empty()) return {};
  std::vector<std::string> joins;
  for (const std::string& list : member_lists) joins.insert(joins.end(), {"-g", list});
  // First among the helper's steps, while it may still write there.
  return AddSteps(launch, joins, /*first=*/true);
}

Result<void> MountOnStart(ConfinedLaunch& launch, const std::vector<std::string>& steps) {
  const auto end = std::ranges::find(launch.arguments, "--");
  const auto devices = std::find(launch.arguments.begin(), end, "-d");
  if (devices == end) return Errorf("the launch's helper makes no mount namespace of its own");
  launch.arguments.insert(devices + 1, steps.begin(), steps.end());
  return {};
}

Result<void> HoldOnStart(ConfinedLaunch& launch, const std::string& socket, int descriptor) {
  return AddSteps(launch, {"-p", socket, std::to_string(descriptor)}, /*first=*/false);
}

Result<void> ServeProxyOnStart(ConfinedLaunch& launch, const std::string& socket, int port) {
  return AddSteps(launch, {"-l", socket, std::to_string(port)}, /*first=*/false);
}

Result<void> TurnsBackOnStart(ConfinedLaunch& launch, int info, int block) {
  return AddSteps(launch, {"-r", std::to_string(info), std::to_string(block)}, /*first=*/false);
}

Result<void> KeepOutputOnStart(ConfinedLaunch& launch, uint64_t kept) {
  // Last, since the helper acts on it only once it has taken every other step.
  return AddSteps(launch, {"-o", std::to_string(kept)}, /*first=*/false);
}

}  // namespace loom::confine
