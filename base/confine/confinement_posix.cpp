#include "base/confine/confinement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "base/confine/launcher_posix.h"
#include "base/confine/system_call_rules_posix.h"
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "base/os/run.h"
#include "base/os/spawn_posix.h"
#include "base/os/system_error.h"

namespace loom::confine {

using namespace os;

namespace {

// Inside, the child is an ordinary user whatever we are.
constexpr std::string_view kUserId = "1000";
constexpr std::string_view kSearchPath =
    "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";

// Where the child's relay finds the sockets of the host and the helper, and the port on its own
// loopback on which it finds the proxy, whose socket the helper holds open for the relay (become
// -p) or serves there itself, beside the cut of the output (become -l).
constexpr std::string_view kInboundInside = "/run/relay/in";
constexpr std::string_view kHelperInside = "/run/relay/bin";
// Where the shell finds the commands of Command::script.
constexpr std::string_view kScriptInside = "/run/command";
constexpr int kProxyPort = 3128;

// Seen read-only. Links among them (a merged /usr) stay links.
constexpr std::array kSystemFolders = {"/usr",   "/bin",   "/sbin",   "/lib",
                                       "/lib32", "/lib64", "/libx32", "/etc"};
// Kept out although /etc holds them, wherever the child could read them (ChildCouldRead): always
// where it runs as our own user, since inside, our own files are the child's, so their modes no
// longer keep it out; where it runs as a host user of its own, only those whose modes let that user
// read them, since the others' modes keep it out inside as they do on the host.
constexpr std::array kSystemSecrets = {"/etc/shadow",   "/etc/shadow-",    "/etc/gshadow",
                                       "/etc/gshadow-", "/etc/sudoers",    "/etc/sudoers.d",
                                       "/etc/ssh",      "/etc/ssl/private"};

// The real path of what the system's own lookup finds at `path`, where something is there.
std::optional<std::string> Found(const std::string& path) {
  const Descriptor found(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!found.is_open()) return std::nullopt;
  std::array<char, 4096> target{};
  const ssize_t size =
      readlink(fmt::format("/proc/self/fd/{}", found.get()).c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<size_t>(size) >= target.size() || target[0] != '/') {
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<size_t>(size));
}

// The real path of what is there, or nothing.
std::optional<std::string> Real(std::string_view path) {
  if (auto real = RealAsGiven(path)) return real;
  // Where no ".." is to be cleaned away first, the system's own lookup follows the links as
  // ResolveReal does, in three calls rather than one for every folder on the way, which a launch
  // with many hidden paths would otherwise make by the thousand.
  const bool plain =
      path.starts_with('/') && !path.contains('\0') &&
      std::ranges::none_of(Split(path, "/"), [](std::string_view part) { return part == ".."; });
  // Where nothing lies at a path, not even a link, its real path is, as ResolveReal finds it, that
  // of the nearest folder above it that is there, with the rest of the path joined.
  std::string rest;
  for (std::string at(plain ? path : ""); !at.empty();) {
    if (const auto real = Found(at)) return *real == "/" && !rest.empty() ? rest : *real + rest;
    struct stat entry{};
    const size_t slash = at.rfind('/');
    const std::string_view name = std::string_view(at).substr(slash + 1);
    if (lstat(at.c_str(), &entry) == 0 || errno != ENOENT || IsOneOf(name, {"", "."})) break;
    rest = fmt::format("/{}{}", name, rest);
    at.resize(std::max<size_t>(slash, 1));
  }
  auto real = ResolveReal(path);
  return real ? std::optional(std::move(*real)) : std::nullopt;
}

// A path kept out of the child's view, and its real path, where there is one: found once for the
// launch, since finding one asks the system about every folder on the way.
struct HiddenPath {
  std::string path;
  std::optional<std::string> real;
};

class Arguments {
 public:
  explicit Arguments(ConfinedLaunch& launch)
      : list_(launch.arguments), inherited_(launch.inherited), held_(launch.held) {}

  void Add(std::initializer_list<std::string_view> words) {
    for (const std::string_view word : words) list_.emplace_back(word);
  }

  // Has the helper cover what it can in the launch's own mount namespace, where it makes one
  // (MakesItsDevices), by its steps in `steps`, where the launcher's binds carry it in.
  void CoveredByHelper(std::vector<std::string>& steps) { helper_ = &steps; }

  void System(std::string_view folder) {
    const auto entry = StatLink(folder);
    if (!entry) return;
    if (entry->is_symlink()) {
      std::array<char, 4096> target{};
      const ssize_t size = readlink(std::string(folder).c_str(), target.data(), target.size() - 1);
      if (size > 0) Add({"--symlink", std::string_view(target.data(), size), folder});
      return;
    }
    Add({"--ro-bind", folder, folder});
    Seen(folder);
    if (const auto real = Real(folder)) {
      system_.push_back(*real);
      points_.push_back({.at = *real});
    }
  }

  // `hidden_folders` are the real paths of the hidden folders that Hide will be asked to hide.
  void Writable(const Mount& mount, const std::vector<std::string>& hidden_folders) {
    const std::string& target = mount.target.empty() ? mount.source : mount.target;
    const std::string found = mount.held ? mount.held->descriptor_path() : mount.source;
    const std::optional<std::string> real_source = Real(found);
    Bound bound{.held = mount.held.get(),
                .source = mount.source,
                .target = Real(target).value_or(target),
                .real_source = real_source.value_or(found)};
    // One below a hidden folder in view is bound once that folder is hidden (see Hide), on the
    // launcher's own folder: bound here as well, its mount point would be looked up through the
    // host's folder, which the launcher must then be able to read, not only to pass.
    const bool bound_when_hidden = std::ranges::any_of(hidden_folders, [&](const std::string& h) {
      return h != bound.target && WithinRoot(h, bound.target) && Visible(h);
    });
    if (!bound_when_hidden) bound.descriptor = Bind(bound, target);
    if (real_source) seen_.push_back(*real_source);
    writable_.push_back(bound);
  }

  // A file of ours, open as `descriptor`, copied into the sandbox at `target` on the top, which is
  // made read-only after everything else (see ConfinedLaunchOf), so that it needs no mount of its
  // own to stay as it was.
  void Data(int descriptor, std::string_view target, std::string_view perms) {
    inherited_.push_back({.name = fmt::format("/proc/self/fd/{}", descriptor), .contents = true});
    Add({"--perms", perms, "--file", std::to_string(STDERR_FILENO + inherited_.size()), target});
  }

  // Rules of the system calls that the child may make, open as `descriptor`, which the launcher
  // loads before it starts the child.
  void SystemCalls(int descriptor) {
    inherited_.push_back({.name = fmt::format("/proc/self/fd/{}", descriptor), .contents = true});
    Add({"--seccomp", std::to_string(STDERR_FILENO + inherited_.size())});
  }

  // A program outside every folder that the child sees, such as an agent installed apart.
  void Program(const std::string& path) {
    if (Visible(Real(path).value_or(path))) return;
    Add({"--ro-bind", path, path});
  }

  // Makes each folder on the way to a hidden path that the child may write in a mount point of its
  // own, which it cannot rename. Else it could move such a folder away with what is hidden in it
  // and put a link in its place, which whoever finds the hidden path by its name then follows
  // into a folder of the child's. Comes before any path is hidden, which a mount made later over
  // a folder that holds it would uncover.
  //
  // Each is bound from a folder held, never by its name looked up again: the folder that the child
  // may write is bound there, or the one that lies there below such a folder, held now.
  Result<void> Pin(const std::vector<HiddenPath>& hidden) {
    std::vector<std::string> folders;
    for (const HiddenPath& path : hidden) {
      // No folder on the way lies inside one that the child may write unless the path itself does.
      if (!path.real || !InsideWritable(*path.real)) continue;
      for (std::string folder = DirName(*path.real); folder != DirName(folder);
           folder = DirName(folder)) {
        if (InsideWritable(folder)) folders.push_back(folder);
      }
    }
    std::ranges::sort(folders);
    const auto [first, last] = std::ranges::unique(folders);
    folders.erase(first, last);
    std::ranges::stable_sort(folders, {}, &std::string::size);
    for (const std::string& folder : folders) TRY(PinFolder(folder));
    return {};
  }

  // `real` is where a hidden path really lies, if anywhere. Where `covers` is given, a folder
  // inside a system folder, with no folder that the child may write in it or around it, is added
  // there instead, for the helper to cover in the launch's own mount namespace (become -c), which
  // the launcher's bind of the system folder carries in as it is.
  void Hide(const std::optional<std::string>& real, std::vector<std::string>* covers = nullptr) {
    if (!real || !Visible(*real) || Covered(*real)) return;
    const auto entry = Stat(*real);
    if (!entry) return;
    if (entry->is_directory() && covers != nullptr && InsideSystem(*real) &&
        std::ranges::none_of(writable_, [&](const Bound& mount) {
          return WithinRoot(*real, mount.target) || WithinRoot(mount.target, *real);
        })) {
      covers->push_back(*real);
      hidden_folders_.push_back(*real);
      return;
    }
    if (entry->is_directory()) {
      Walked(*real);
      Add({"--tmpfs", *real});
      points_.push_back({.at = *real});
      // A folder that the child may write stays in its view, though it lies below this one.
      for (const Bound& mount : writable_) {
        if (mount.target != *real && WithinRoot(*real, mount.target)) Bind(mount, mount.target);
      }
      Add({"--remount-ro", *real});
      hidden_folders_.push_back(*real);
    } else if (const Bound* top = HeldTopOf(*real); top != nullptr && helper_ != nullptr) {
      // Covered beneath the folder held, in the launch's own mount namespace (become -h), where
      // every bind of that folder by the launcher carries it in; once, as it is found there then.
      if (std::ranges::find(covered_by_helper_, *real) != covered_by_helper_.end()) return;
      covered_by_helper_.push_back(*real);
      helper_->insert(helper_->end(), {"-h", std::to_string(top->descriptor), BaseName(*real)});
    } else {
      Walked(*real);
      Add({"--ro-bind", "/dev/null", *real});
    }
  }

  // Lets `user`, as whom the launcher makes the mount points, open every host folder on its way
  // to one (see OpenTheWayIn).
  Result<void> OpenTheWays(const Owner& user) {
    std::ranges::sort(ways_);
    const auto [first, last] = std::ranges::unique(ways_);
    ways_.erase(first, last);
    for (const auto& [top, name, below] : ways_) TRY(OpenTheWayIn(top, name, below, user));
    return {};
  }

 private:
  // A writable folder as the launcher binds it.
  struct Bound {
    const Folder* held;
    std::string source;
    std::string target;  // real where it is there
    std::string real_source;
    // Where it is held, the descriptor by which the launcher first binds it, once it does.
    int descriptor = -1;
  };

  // The folder held that the launcher binds where it lies and whose own entry `real` is.
  const Bound* HeldTopOf(const std::string& real) const {
    for (const Bound& mount : writable_) {
      if (mount.held != nullptr && mount.descriptor >= 0 && mount.target == mount.real_source &&
          DirName(real) == mount.target) {
        return &mount;
      }
    }
    return nullptr;
  }

  void Seen(std::string_view folder) {
    if (const auto real = Real(folder)) seen_.push_back(*real);
  }
  // Strictly below a folder that the child may write where it lies on the host.
  bool InsideWritable(const std::string& real) const { return Holding(real) != nullptr; }
  // The innermost such folder.
  const Bound* Holding(const std::string& real) const {
    const Bound* holding = nullptr;
    for (const Bound& mount : writable_) {
      if (mount.target != real && WithinRoot(mount.target, real) &&
          mount.real_source == mount.target &&
          (holding == nullptr || mount.target.size() > holding->target.size())) {
        holding = &mount;
      }
    }
    return holding;
  }

  // Binds the folder at `real` over itself: the writable one bound there, if any, else the folder
  // found there below the innermost writable one that holds it, which is held for the launch.
  Result<void> PinFolder(const std::string& real) {
    for (auto bound = writable_.rbegin(); bound != writable_.rend(); ++bound) {
      if (bound->target != real) continue;
      Bind(*bound, real);
      return {};
    }
    const Bound& holding = *Holding(real);
    Result<Folder> found = holding.held == nullptr
                               ? Folder::HoldAt(real)
                               : holding.held->Below(TRY(RelativePath(holding.target, real)));
    if (!found) return found.error().Wrap("pin {}", real);
    // Below follows a link that stays inside, which would bind another of its folders here.
    if (Real(found->descriptor_path()) != real) {
      return Errorf("pin {}: the folder is no longer where it was", real);
    }
    held_.push_back(std::make_shared<const Folder>(std::move(*found)));
    Bind({.held = held_.back().get(), .source = real, .target = real, .real_source = real}, real);
    return {};
  }
  // Out of view already, below a folder hidden before, and not in a folder that the child may
  // write kept in view there (where nothing could be bound over it either, the folder being
  // read-only).
  bool Covered(const std::string& real) const {
    return std::ranges::any_of(hidden_folders_, [&](const std::string& folder) {
      return WithinRoot(folder, real) && std::ranges::none_of(writable_, [&](const Bound& mount) {
               return mount.target != folder && WithinRoot(folder, mount.target) &&
                      WithinRoot(mount.target, real);
             });
    });
  }
  bool InsideSystem(const std::string& real) const {
    return std::ranges::any_of(
        system_, [&](const std::string& root) { return root != real && WithinRoot(root, real); });
  }
  bool Visible(std::string_view real) const {
    return std::ranges::any_of(seen_,
                               [&](const std::string& root) { return WithinRoot(root, real); });
  }

  // A folder held is given by a descriptor that the launcher inherits and closes once it is bound,
  // so that neither a name looked up again nor the descriptor reaches the child. Returns that
  // descriptor, if any.
  int Bind(const Bound& mount, const std::string& target) {
    Walked(target);
    points_.push_back(
        {.at = target,
         .host = mount.held != nullptr ? mount.held->descriptor_path() : mount.real_source,
         .host_name = mount.real_source});
    if (mount.held == nullptr) {
      Add({"--bind", mount.source, target});
      return -1;
    }
    inherited_.push_back({.name = mount.held->descriptor_path()});
    const int descriptor = static_cast<int>(STDERR_FILENO + inherited_.size());
    Add({"--bind-fd", std::to_string(descriptor), target});
    return descriptor;
  }

  // A folder of the sandbox that the launcher mounts, in the order in which it does: bound from
  // `host`, a folder that the child may write, or else the system's or of the launcher's making.
  struct Point {
    std::string at;  // real
    std::string host;
    std::string host_name;  // its real path, where `host` is the descriptor of one held
  };
  // Notes the host folders that the launcher opens on its way to make a mount point at `target`:
  // each folder above it, found in the innermost mount made before that holds it, where that is
  // bound from a host folder that the child may write.
  void Walked(const std::string& target) {
    std::vector<const Point*> met;
    for (std::string above = DirName(target);; above = DirName(above)) {
      const Point* holder = nullptr;
      for (const Point& point : points_) {
        if (WithinRoot(point.at, above) &&
            (holder == nullptr || point.at.size() >= holder->at.size())) {
          holder = &point;
        }
      }
      // Met first where it is deepest, whose way holds the rest of it.
      if (holder != nullptr && !holder->host.empty() &&
          std::ranges::find(met, holder) == met.end()) {
        met.push_back(holder);
        const std::string below =
            above == holder->at ? ""
                                : above.substr(holder->at.size() + (holder->at == "/" ? 0 : 1));
        ways_.push_back({holder->host, holder->host_name, below});
      }
      if (above == DirName(above)) break;
    }
  }

  std::vector<std::string>& list_;
  std::vector<Inherited>& inherited_;
  std::vector<std::shared_ptr<const Folder>>& held_;
  std::vector<std::string> seen_;
  std::vector<std::string> system_;  // the system folders bound, by their real paths
  std::vector<std::string> hidden_folders_;
  std::vector<Bound> writable_;
  std::vector<std::string>* helper_ = nullptr;
  std::vector<std::string> covered_by_helper_;
  std::vector<Point> points_;
  // Host folders bound in the sandbox, and the names below each, that the launcher opens on its
  // way.
  std::vector<std::tuple<std::string, std::string, std::string>> ways_;
};

std::vector<std::string> ConfinedEnvironment(const Command& command, const std::string& home) {
  std::vector<std::string> entries = {fmt::format("PATH={}", kSearchPath),
                                      fmt::format("HOME={}", home),
                                      fmt::format("LANG={}", GetEnv("LANG", "C.UTF-8"))};
  std::vector<std::string> own = command.env;
  if (!ConfinementOf(command)->network.proxy_socket.empty()) {
    // Ours come last: a program that names another proxy reaches nothing through it anyway.
    for (const std::string_view name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
      own.push_back(fmt::format("{}=http://127.0.0.1:{}", name, kProxyPort));
    }
    for (const std::string_view name : {"NO_PROXY", "no_proxy"}) {
      own.push_back(fmt::format("{}=localhost,127.0.0.1,::1", name));
    }
  }
  for (const std::string& entry : own) {
    const std::string name = entry.substr(0, entry.find('=')) + '=';
    std::erase_if(entries, [&](const std::string& old) { return old.starts_with(name); });
    entries.push_back(entry);
  }
  return entries;
}

// Whether the child has a relay: where its network joins the host's sockets but for the proxy's
// port that the cut of its output serves (`proxy_by_cut`), or it is to write nothing.
bool Relayed(const ConfinedNetwork& network, bool writes_nothing, bool proxy_by_cut) {
  return writes_nothing || (!network.proxy_socket.empty() && !proxy_by_cut) ||
         !network.inbound.empty();
}

// The relay's words before the child's own: it listens wherever the child's network joins the
// host's sockets, the proxy's held open as `proxy` unless the cut of the output serves that port
// (`proxy_by_cut`), bounds what the child may write, and then starts the child. None where it has
// nothing to do.
std::vector<std::string> RelayWords(const ConfinedNetwork& network, bool writes_nothing,
                                    bool proxy_by_cut, int proxy) {
  std::vector<std::string> words;
  if (writes_nothing) words.insert(words.end(), {"-f", "0"});
  if (!network.proxy_socket.empty() && !proxy_by_cut) {
    words.insert(words.end(), {"-t", std::to_string(kProxyPort), std::to_string(proxy)});
  }
  for (const InboundPort& inbound : network.inbound) {
    words.insert(words.end(), {"-u", fmt::format("{}/{}", kInboundInside, inbound.port),
                               std::to_string(inbound.port)});
  }
  if (words.empty()) return words;
  words.insert(words.begin(), {std::string(kHelperInside), "relay"});
  words.emplace_back("--");
  return words;
}

// Binds in what the child's relays need, and checks that the proxy is there. The launcher makes
// the child's network namespace unless it is `made` ahead.
Result<void> AddNetwork(const Confinement& confinement, std::vector<std::string>& arguments,
                        bool made) {
  const ConfinedNetwork& network = confinement.network;
  const auto add = [&](std::initializer_list<std::string_view> words) {
    for (const std::string_view word : words) arguments.emplace_back(word);
  };
  if (!made) add({"--unshare-net"});
  if (!network.proxy_socket.empty()) {
    struct stat socket{};
    if (stat(network.proxy_socket.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode)) {
      return Errorf(
          "{} is on, but the network of its programs cannot be set up, so nothing runs: the "
          "outbound proxy's socket {} is missing",
          confinement.required_by, Quote(network.proxy_socket));
    }
  }
  if (network.inbound.size() > 1) {
    return Errorf("{}: a confined program is reached through at most one port",
                  confinement.required_by);
  }
  for (const InboundPort& inbound : network.inbound) {
    TRY(Stat(inbound.folder), "the folder of the relay to port {}", inbound.port);
    add({"--bind", inbound.folder, kInboundInside});
  }
  return {};
}

}  // namespace

bool ChildCouldRead(const std::string& path, const std::optional<Owner>& user) {
  struct stat entry{};
  if (stat(path.c_str(), &entry) != 0) return errno != ENOENT && errno != ENOTDIR;
  if (!user) return true;
  const bool owner = entry.st_uid == static_cast<uid_t>(user->uid);
  unsigned bits = entry.st_mode;
  if (owner) {
    bits >>= 6;
  } else if (entry.st_gid == static_cast<gid_t>(user->gid)) {
    bits >>= 3;
  } else if (getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 ||
             (errno != ENODATA && errno != ENOTSUP)) {
    // An access list may give a user of neither the owner nor the group as much as the group's
    // bits, which then bound every entry of the list but the owner's and the others'.
    bits |= bits >> 3;
  }
  const unsigned wanted = S_ISDIR(entry.st_mode) ? S_IROTH | S_IXOTH : S_IROTH;
  return (bits & wanted) != 0;
}

std::string InboundSocketOf(const InboundPort& inbound) {
  return JoinPath(inbound.folder, std::to_string(inbound.port));
}

Result<void> GiveTo(std::string_view path, const Owner& owner) {
  TRY(CheckNoNul("chown", path));
  if (lchown(std::string(path).c_str(), owner.uid, owner.gid) != 0) {
    return LastSystemError("chown", path);
  }
  return {};
}

Result<ConfinedLaunch> ConfinedLaunchOf(const Command& command, const std::string& program,
                                        bool writes_nothing) {
  const Confinement& confinement = *ConfinementOf(command);
  const std::vector<std::string> start = TRY(LauncherStart(confinement));
  TRY(Probed(confinement, start));
  if (!IsAbsolutePath(confinement.home)) {
    return Errorf("{}: the confined home {} is no absolute path", confinement.required_by,
                  Quote(confinement.home));
  }
  TRY(Stat(confinement.home), "confined home");

  ConfinedLaunch launch;
  launch.arguments = TRY(Begun(start));
  launch.path = launch.arguments.front();
  if (confinement.kept_output > 0) {
    if (!command.combine_output) {
      return Errorf("{}: only an output whose two streams are one is cut in its group",
                    confinement.required_by);
    }
    TRY(KeepOutputOnStart(launch, confinement.kept_output));
  }
  Arguments arguments(launch);
  arguments.Add({"--unshare-user", "--disable-userns", "--unshare-pid", "--unshare-ipc",
                 "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent", "--new-session",
                 "--cap-drop", "ALL", "--uid", kUserId, "--gid", kUserId});
  for (const std::string_view folder : kSystemFolders) arguments.System(folder);
  const bool made_devices = MakesItsDevices(confinement);
  arguments.Add({"--proc", "/proc"});
  arguments.Add(made_devices ? std::initializer_list<std::string_view>{"--dev-bind", "/dev", "/dev"}
                             : std::initializer_list<std::string_view>{"--dev", "/dev"});
  // The launcher's /dev/shm lies in its /dev, which may hold half of this host's memory. The
  // helper mounts it where it makes the child's /dev, which the launcher binds with what is in it.
  std::vector<std::string> helper_mounts;
  if (made_devices) {
    helper_mounts = {"-s", std::to_string(confinement.tmp_bytes)};
    arguments.CoveredByHelper(helper_mounts);
  }
  for (const std::string_view tmp : {"/tmp", "/dev/shm"}) {
    if (made_devices && tmp == "/dev/shm") continue;
    if (confinement.tmp_bytes > 0) {
      arguments.Add({"--size", std::to_string(confinement.tmp_bytes)});
    }
    arguments.Add({"--tmpfs", tmp});
  }
  // The rest of its /dev holds only the device nodes and links, which take writes as devices do; a
  // file written there would take memory past any bound but that of the group. The helper's /dev
  // is read-only already.
  if (!made_devices) arguments.Add({"--remount-ro", "/dev"});
  std::vector<HiddenPath> hidden;
  std::vector<std::string> hidden_folders;
  for (const std::string& path : confinement.hidden) {
    hidden.push_back({path, Real(path)});
    const std::optional<std::string>& real = hidden.back().real;
    if (const auto entry = real ? Stat(*real) : Result<FileInfo>(Error("none"));
        entry && entry->is_directory()) {
      hidden_folders.push_back(*real);
    }
  }
  arguments.Writable({.source = confinement.home, .held = confinement.held_home}, hidden_folders);
  for (const Mount& mount : confinement.writable) arguments.Writable(mount, hidden_folders);
  arguments.Program(program);
  std::vector<std::string> covers;
  for (const std::string_view secret : kSystemSecrets) {
    const std::optional<std::string> real = Real(secret);
    if (real && ChildCouldRead(*real, confinement.user)) {
      arguments.Hide(real, made_devices ? &covers : nullptr);
    }
  }
  for (const std::string& folder : covers)
    helper_mounts.insert(helper_mounts.end(), {"-c", folder});
  // Outer folders first, so that hiding one never uncovers what lies hidden below it.
  std::ranges::stable_sort(
      hidden, {}, [](const HiddenPath& path) { return path.real.value_or(path.path).size(); });
  TRY(arguments.Pin(hidden), "{}", confinement.required_by);
  for (const HiddenPath& path : hidden) {
    arguments.Hide(path.real);
    if (path.real) launch.hidden_real.push_back(*path.real);
  }
  // What is left of the top, where only the mount points lie, cannot be written either.
  if (made_devices) launch.network = NetworkNamespaceMadeAhead();
  TRY(AddNetwork(confinement, launch.arguments, launch.network != nullptr));
  // The process that cuts the output is in the child's network, where one is made ahead for it,
  // and serves the proxy's port there; a relay in the sandbox would be one process more.
  const bool proxy_by_cut = confinement.kept_output > 0 && launch.network != nullptr &&
                            !confinement.network.proxy_socket.empty();
  const bool relayed = Relayed(confinement.network, writes_nothing, proxy_by_cut);
  if (relayed) arguments.Data(TRY(HelperOnce()), kHelperInside, "0555");
  if (command.script) {
    launch.script = TRY(TextFile("command", *command.script));
    arguments.Data(launch.script.get(), kScriptInside, "0444");
  }
  if (const std::optional<int> rules = TRY(SystemCallRulesOnce())) arguments.SystemCalls(*rules);
  if (!helper_mounts.empty()) TRY(MountOnStart(launch, helper_mounts));
  // What the helper adds for the launcher, past every descriptor that the launch inherits, its
  // network's too: the proxy's socket held for the relay, or what the launcher's first process is
  // told on and waits on.
  const int past_inherited = static_cast<int>(STDERR_FILENO + 1 + launch.inherited.size() +
                                              (launch.network != nullptr ? 1 : 0));
  // Without a relay, which gives the scheduler's own turns back to the child's programs before it
  // becomes the child, the cut of the output has the launcher's first process give them.
  if (!relayed && confinement.kept_output > 0) {
    const int info = past_inherited;
    const int block = past_inherited + 1;
    arguments.Add({"--info-fd", std::to_string(info), "--block-fd", std::to_string(block)});
    TRY(TurnsBackOnStart(launch, info, block));
  }
  arguments.Add(
      {"--remount-ro", "/", "--chdir", command.dir.empty() ? confinement.home : command.dir, "--"});
  const int proxy = past_inherited;
  if (proxy_by_cut) {
    TRY(ServeProxyOnStart(launch, confinement.network.proxy_socket, kProxyPort));
  } else if (!confinement.network.proxy_socket.empty()) {
    TRY(HoldOnStart(launch, confinement.network.proxy_socket, proxy));
  }
  const std::vector<std::string> relay =
      RelayWords(confinement.network, writes_nothing, proxy_by_cut, proxy);
  launch.arguments.insert(launch.arguments.end(), relay.begin(), relay.end());
  launch.arguments.push_back(program);
  launch.arguments.insert(launch.arguments.end(), command.args.begin(), command.args.end());
  if (command.script) launch.arguments.emplace_back(kScriptInside);
  if (!launch.inherited.empty()) {
    const Result<void> binds = BindsHeldFoldersOnce(start.back());
    if (!binds) {
      return Errorf("{} is on, but {}, so nothing runs", confinement.required_by,
                    binds.error().text());
    }
  }
  if (launch.network) {
    // Last among what is inherited, so that the launcher's own keep their numbers; the helper
    // closes it once it has moved there.
    launch.inherited.push_back(
        {.name = fmt::format("/proc/self/fd/{}", launch.network->get()), .contents = true});
    launch.arguments.insert(launch.arguments.begin() + 2,
                            {"-N", std::to_string(STDERR_FILENO + launch.inherited.size())});
  }
  if (confinement.user && CanChangeUsers()) TRY(arguments.OpenTheWays(*confinement.user));
  launch.environment = ConfinedEnvironment(command, confinement.home);
  return launch;
}

}  // namespace loom::confine
