#include "base/os/resource_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/descriptor_posix.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "base/os/scheduling.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Our groups are named "loomworks-<our pid>-<the group's name>-<a serial number>", so that those
// that an earlier process of ours left behind can be told apart.
constexpr std::string_view kGroupPrefix = "loomworks-";
// Every group has this weight, the controllers' default, beside its siblings.
constexpr std::string_view kSharesV1 = "1024";
constexpr std::string_view kWeightV2 = "100";

// A folder is looked at again before a write at this pace could take it a fifth past its bound,
// within these limits.
constexpr uint64_t kFullSpeedBytesPerSecond = uint64_t{4} << 30;
constexpr milliseconds kShortestWatch{20};
constexpr milliseconds kLongestWatch{2000};
// Between two looks, what the file systems of the watched folders have in use is read at this
// pace.
constexpr milliseconds kSample{2};
// How long a freeze is waited for before the folder is looked at all the same. A process in the
// midst of a long call of the system (a write of many bytes in one) is frozen only once the call
// returns, and writes on meanwhile: to wait longer for it would let it write on past the bound,
// where the end, after the look, stops the call at once.
constexpr milliseconds kLongestFreeze{5};
constexpr std::chrono::microseconds kFreezePause{1000};

enum class Kind { kNone, kUnified, kFirst };

// Where our groups are made: the folder of our own group in each hierarchy that keeps one, the
// memory one first.
struct Hierarchies {
  Kind kind = Kind::kNone;
  std::string memory;
  std::string cpu;  // empty where no hierarchy has the cpu controller
  // Of the first version's freezer, where one is mounted that we may write; the unified hierarchy
  // freezes its own groups.
  std::string freezer;
  Result<void> available;
};

// What follows, for a child to start, from a folder past its bound: with `may_free`, it is let in
// only to free the folder.
std::string_view WhilePast(bool may_free) {
  return may_free ? "until it holds less, a command there may only remove files, and none of its "
                    "programs can write one"
                  : "nothing starts there until it holds less";
}

bool HasWord(std::string_view list, std::string_view word, std::string_view separator) {
  return std::ranges::any_of(Split(list, separator),
                             [&](const std::string& item) { return Trim(item) == word; });
}

// Our own group in the hierarchy that keeps `controller` ("" for the unified one), from
// /proc/self/cgroup, whose lines read "4:memory:/path" and "0::/path".
std::optional<std::string> OwnGroup(std::string_view table, std::string_view controller) {
  for (const std::string& line : Split(table, "\n")) {
    const auto first = SplitOnce(line, ":");
    if (!first) continue;
    const auto second = SplitOnce(first->second, ":");
    if (!second) continue;
    const bool unified = first->first == "0" && second->first.empty();
    if (controller.empty() ? unified : HasWord(second->first, controller, ",")) {
      return std::string(second->second);
    }
  }
  return std::nullopt;
}

// The mount point of a hierarchy of type `type` that keeps `controller` (any for ""), from
// /proc/self/mountinfo, whose lines read "36 25 0:31 / /sys/fs/cgroup/memory rw,... - cgroup cgroup
// rw,memory".
std::optional<std::string> MountOf(std::string_view mounts, std::string_view type,
                                   std::string_view controller) {
  for (const std::string& line : Split(mounts, "\n")) {
    const auto halves = SplitOnce(line, " - ");
    if (!halves) continue;
    const std::vector<std::string> before = Split(halves->first, " ");
    const std::vector<std::string> after = Split(halves->second, " ");
    if (before.size() < 5 || after.size() < 3 || after[0] != type) continue;
    if (!controller.empty() && !HasWord(after[2], controller, ",")) continue;
    return before[4];
  }
  return std::nullopt;
}

bool Writable(const std::string& folder) { return access(folder.c_str(), W_OK) == 0; }

Result<void> WriteValue(const std::string& folder, std::string_view file, std::string_view value) {
  const std::string path = JoinPath(folder, file);
  const Descriptor opened(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!opened.is_open()) return LastSystemError("open", path);
  if (write(opened.get(), value.data(), value.size()) != std::ssize(value)) {
    return LastSystemError("write", path);
  }
  return {};
}

// Removes the groups that earlier processes of ours left behind, empty by now. One that such a
// process froze and never thawed, as it ended in the midst of a look, is thawed, so that what is
// left in it runs again and may end.
void RemoveLeftOver(const std::string& parent) {
  for (const FileInfo& entry : ReadDirectory(parent).value_or(std::vector<FileInfo>())) {
    if (!entry.is_directory() || !entry.name.starts_with(kGroupPrefix)) continue;
    const auto owner = SplitOnce(std::string_view(entry.name).substr(kGroupPrefix.size()), "-");
    const auto pid = owner ? ParseUint(owner->first) : std::nullopt;
    if (!pid || (kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH)) continue;
    if (rmdir(entry.path.c_str()) != 0 && errno == EBUSY) {
      std::ignore = WriteValue(entry.path, "freezer.state", "THAWED");
      std::ignore = WriteValue(entry.path, "cgroup.freeze", "0");
    }
  }
}

Hierarchies FindHierarchies() {
  Hierarchies found;
  const std::string table = ReadFile("/proc/self/cgroup").value_or("");
  const std::string mounts = ReadFile("/proc/self/mountinfo").value_or("");
  const auto unified_mount = MountOf(mounts, "cgroup2", "");
  const auto unified_own = OwnGroup(table, "");
  if (unified_mount && unified_own) {
    const std::string own = JoinPath(*unified_mount, TrimPrefix(*unified_own, "/"));
    const std::string controllers = ReadFile(JoinPath(own, "cgroup.controllers")).value_or("");
    // Our children may have the controllers only where our own group passes them on, which a
    // group other than the root may not while it holds processes (ourselves).
    if (HasWord(controllers, "memory", " ") && Writable(own) &&
        WriteValue(own, "cgroup.subtree_control",
                   HasWord(controllers, "cpu", " ") ? "+memory +cpu" : "+memory")) {
      found.kind = Kind::kUnified;
      found.memory = own;
      if (HasWord(controllers, "cpu", " ")) found.cpu = own;
      RemoveLeftOver(own);
      return found;
    }
  }
  const auto memory_mount = MountOf(mounts, "cgroup", "memory");
  const auto memory_own = OwnGroup(table, "memory");
  if (memory_mount && memory_own) {
    const std::string own = JoinPath(*memory_mount, TrimPrefix(*memory_own, "/"));
    if (Writable(own)) {
      found.kind = Kind::kFirst;
      found.memory = own;
      RemoveLeftOver(own);
      // Our own group in the first version's hierarchy that keeps `controller`, where we may make
      // groups there, with what an earlier process of ours left there removed.
      const auto own_beside = [&](std::string_view controller) -> std::string {
        const auto mount = MountOf(mounts, "cgroup", controller);
        const auto group = OwnGroup(table, controller);
        if (!mount || !group) return "";
        const std::string folder = JoinPath(*mount, TrimPrefix(*group, "/"));
        if (!Writable(folder)) return "";
        RemoveLeftOver(folder);
        return folder;
      };
      found.cpu = own_beside("cpu");
      found.freezer = own_beside("freezer");
      return found;
    }
  }
  found.available = Error(
      geteuid() != 0
          ? "this process does not run as root, so it can make no control group"
          : "no control-group hierarchy here has the memory controller where this process may "
            "make groups");
  return found;
}

const Hierarchies& HierarchiesOnce() {
  static const Hierarchies found = FindHierarchies();
  return found;
}

std::string Bytes(uint64_t bytes) {
  constexpr double kMiB = 1 << 20;
  if (bytes >= uint64_t{1} << 30)
    return fmt::format("{:.2f} GiB", static_cast<double>(bytes) / (kMiB * 1024));
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
}

// A size with its bytes beside it, for an answer whose rounded figures would read as no more than
// the bound that they pass.
std::string ExactBytes(uint64_t bytes) { return fmt::format("{} ({} bytes)", Bytes(bytes), bytes); }

// How `sizes` read in an answer that says their sum passes `bound`, the bound last: rounded, or
// exact where the rounded sum would read as the bound itself.
std::vector<std::string> BesideTheBound(std::vector<uint64_t> sizes, uint64_t bound) {
  uint64_t sum = 0;
  for (const uint64_t size : sizes) sum += size;
  const bool exact = Bytes(sum) == Bytes(bound);
  sizes.push_back(bound);
  std::vector<std::string> read;
  for (const uint64_t size : sizes) read.push_back(exact ? ExactBytes(size) : Bytes(size));
  return read;
}

// What a file system has in use: the bytes of its blocks and its entries.
struct InUse {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};

// What the file system that holds the folder has in use now. Its blocks and entries are taken as
// soon as anything is written there, reserved or not yet (on every file system that counts what it
// has reserved, as ext4, XFS and tmpfs do), and whoever writes on it: so what the folder holds can
// have grown since a moment by no more than these have.
std::optional<InUse> InUseBy(const Folder& folder) {
  struct statfs info{};
  if (statfs(folder.descriptor_path().c_str(), &info) != 0) return std::nullopt;
  const uint64_t unit = info.f_frsize > 0 ? info.f_frsize : info.f_bsize;
  const uint64_t blocks = info.f_blocks - std::min(info.f_bfree, info.f_blocks);
  return InUse{.bytes = blocks * unit,
               .entries = info.f_files - std::min(info.f_ffree, info.f_files)};
}

// How much what a file system has in use rose from `from` to `to`: a fall is no rise.
InUse Rise(const InUse& from, const InUse& to) {
  return {.bytes = to.bytes > from.bytes ? to.bytes - from.bytes : 0,
          .entries = to.entries > from.entries ? to.entries - from.entries : 0};
}
void AddTo(InUse& sum, const InUse& more) {
  sum.bytes += more.bytes;
  sum.entries += more.entries;
}

// The processes and threads of the host user `uid`, as its bound of processes counts them: those
// that have ended but are not yet reaped among them.
int64_t TasksOf(int uid) {
  int64_t tasks = 0;
  for (const FileInfo& entry : ReadDirectory("/proc").value_or(std::vector<FileInfo>())) {
    if (entry.uid != uid || !ParseUint(entry.name)) continue;
    int64_t threads = 1;
    for (const std::string& line :
         Split(ReadFile(JoinPath(entry.path, "status")).value_or(""), "\n")) {
      if (const auto field = SplitOnce(line, ":"); field && field->first == "Threads") {
        threads = static_cast<int64_t>(ParseUint(Trim(field->second)).value_or(1));
      }
    }
    tasks += threads;
  }
  return tasks;
}

std::string SafeName(std::string_view name) {
  std::string safe;
  for (const char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return safe.empty() ? "none" : safe;
}

// What each folder held when last looked at, kept past the groups that watch it, so that a child
// that starts in a folder known to be under its bound need not wait for it to be looked at again:
// the watch does that as soon as the child is admitted. What a child wrote is known only once it
// has been looked at after the child ended, so its end forgets what was seen before; and of two
// looks at once, the one that began last is kept. What was seen holds only for the view that it
// was seen with: a group and what it leaves out of the folder. Another group counts the files that
// its own processes hold by no name, and a child kept from less of the folder counts more of it.
// Beside what was seen, what the folder's file system had in use as the look began.
class LastSeen {
 public:
  static LastSeen& Instance() {
    static LastSeen instance;
    return instance;
  }
  std::optional<Holding> Of(const std::string& folder, const std::string& view) const {
    const auto seen = WithUse(folder, view);
    if (!seen) return std::nullopt;
    return seen->first;
  }
  // With what the file system had in use as that look began.
  std::optional<std::pair<Holding, std::optional<InUse>>> WithUse(const std::string& folder,
                                                                  const std::string& view) const {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(folder);
    if (found == held_.end() || !found->second.known || found->second.view != view) {
      return std::nullopt;
    }
    return std::pair(found->second.held, found->second.at_start);
  }
  // The turn of a look that begins now.
  uint64_t Begin() {
    const std::lock_guard lock(mutex_);
    return ++turn_;
  }
  void Set(const std::string& folder, const std::string& view, const Holding& held,
           const std::optional<InUse>& at_start, uint64_t turn) {
    const std::lock_guard lock(mutex_);
    Sighting& seen = held_[folder];
    if (turn <= seen.turn) return;
    seen = {.held = held, .at_start = at_start, .turn = turn, .known = true, .view = view};
  }
  // Also keeps a look that began before from being kept.
  void Forget(const std::string& folder) {
    const std::lock_guard lock(mutex_);
    held_[folder] = {.turn = ++turn_};
  }

 private:
  struct Sighting {
    Holding held;
    std::optional<InUse> at_start;
    uint64_t turn = 0;
    bool known = false;
    std::string view;
  };
  mutable std::mutex mutex_;
  uint64_t turn_ = 0;
  std::map<std::string, Sighting> held_;
};

// For each folder past its bounds, the least bytes that any child let in only to free it has seen
// it hold since it last held less: the margin that such children may let it grow by is had once
// from there, not again by each one that follows.
class FreeingFloors {
 public:
  static FreeingFloors& Instance() {
    static FreeingFloors instance;
    return instance;
  }
  // The floor of the folder, lowered to `bytes` where that is less.
  uint64_t Lower(const std::string& folder, uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    const auto [found, added] = floors_.try_emplace(folder, bytes);
    found->second = std::min(found->second, bytes);
    return found->second;
  }
  // Where the folder holds less than its bounds again.
  void Forget(const std::string& folder) {
    const std::lock_guard lock(mutex_);
    floors_.erase(folder);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, uint64_t> floors_;
};

// The device that holds the folder.
std::optional<dev_t> DeviceOf(const Folder& folder) {
  struct stat info{};
  if (stat(folder.descriptor_path().c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// The bytes of the files on `device` that the processes whose numbers `members` lists hold open or
// mapped after their last name has gone, which no walk of a folder finds: the disk that they take
// is given back only when the last of those processes lets go. One asked to stop ends early, with
// less than they hold.
uint64_t HeldUnnamed(const std::string& members, dev_t device, const std::stop_token& stop = {}) {
  std::set<ino_t> counted;
  uint64_t bytes = 0;
  for (const std::string& line : Split(ReadFile(members).value_or(""), "\n")) {
    if (stop.stop_requested()) break;
    const auto pid = ParseUint(Trim(line));
    if (!pid) continue;
    for (const std::string_view kind : {"fd", "map_files"}) {
      const std::string listed = fmt::format("/proc/{}/{}", *pid, kind);
      const Descriptor opened(open(listed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!opened.is_open()) continue;
      for (const FileInfo& entry : ReadDirectory(listed).value_or(std::vector<FileInfo>())) {
        struct stat info{};
        if (fstatat(opened.get(), entry.name.c_str(), &info, 0) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_nlink != 0 || info.st_dev != device) continue;
        if (counted.insert(info.st_ino).second)
          bytes += static_cast<uint64_t>(info.st_blocks) * 512;
      }
    }
  }
  return bytes;
}

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::weak_ptr<ResourceGroup>>& Registry() {
  static std::map<std::string, std::weak_ptr<ResourceGroup>> groups;
  return groups;
}

// The groups let go, which a thread of its own removes as soon as it can, so that the one who let a
// group go does not wait for that, nor for a process that was reaped, which takes a moment more to
// leave its group. It gives up after a while on one that some process stays in, which is tried
// again whenever the next group is made.
class Unremoved {
 public:
  static Unremoved& Instance() {
    static Unremoved instance;
    return instance;
  }
  void Add(std::string folder) {
    {
      const std::lock_guard lock(mutex_);
      folders_.push_back(std::move(folder));
      added_ = true;
      if (!thread_.joinable())
        thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
    }
    woken_.notify_one();
  }
  void RemoveEmpty() {
    const std::lock_guard lock(mutex_);
    RemoveEmptyLocked();
  }

 private:
  static constexpr auto kFirstTry = std::chrono::microseconds(50);
  static constexpr auto kLongestPause = milliseconds(20);
  static constexpr auto kTrying = std::chrono::seconds(2);

  void RemoveEmptyLocked() {
    std::erase_if(folders_, [](const std::string& folder) {
      return rmdir(folder.c_str()) == 0 || errno != EBUSY;
    });
  }

  void Run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (woken_.wait(lock, stop, [this] { return std::exchange(added_, false); })) {
      const auto until = steady_clock::now() + kTrying;
      for (std::chrono::microseconds pause = kFirstTry; !folders_.empty() && !added_;
           pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause)) {
        if (woken_.wait_for(lock, stop, pause, [&] { return stop.stop_requested(); })) break;
        RemoveEmptyLocked();
        if (steady_clock::now() >= until) break;
      }
    }
    // Once more as we end, so that what can go by now is not left for our next start.
    RemoveEmptyLocked();
  }

  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::vector<std::string> folders_;
  bool added_ = false;
  std::jthread thread_;  // Last, so that it stops before what it uses goes.
};

// What keeps this process's own writes into a folder, by the folder's path, one at a time.
std::shared_ptr<std::mutex> WritesInto(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> writes;
  const std::lock_guard lock(mutex);
  std::erase_if(writes, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<std::mutex>& found = writes[folder];
  if (auto live = found.lock()) return live;
  auto made = std::make_shared<std::mutex>();
  found = made;
  return made;
}

}  // namespace

Result<void> ResourceGroupsAvailable() { return HierarchiesOnce().available; }

ResourceGroup::Room::Room(std::shared_ptr<std::mutex> held)
    : held_(std::move(held)),
      lock_(held_ ? std::unique_lock<std::mutex>(*held_) : std::unique_lock<std::mutex>()) {}

Result<ResourceGroup::Room> ResourceGroup::RoomFor(const Confinement& confinement,
                                                   const Folder& folder, uint64_t bytes,
                                                   uint64_t entries) {
  if (confinement.max_disk == 0 && confinement.max_files == 0) return Room();
  Room room(WritesInto(folder.path()));
  // As a launch leaves them out: by the paths as named, and as they really lie.
  std::set<std::string> left_out(confinement.hidden.begin(), confinement.hidden.end());
  for (const std::string& path : confinement.hidden) {
    if (auto real = ResolveReal(path)) left_out.insert(std::move(*real));
  }
  auto counted = folder.Count(left_out, {}, confinement.max_files);
  Holding held = counted ? std::move(*counted) : Holding{.uncounted = counted.error().text()};
  std::shared_ptr<ResourceGroup> live;
  {
    const std::lock_guard lock(RegistryMutex());
    if (const auto found = Registry().find(confinement.group); found != Registry().end()) {
      live = found->second.lock();
    }
  }
  if (const auto device = DeviceOf(folder); device && live && !live->folders_.empty()) {
    held.bytes += HeldUnnamed(JoinPath(live->folders_.front(), "cgroup.procs"), *device);
  }
  const std::string named =
      fmt::format("the folder {} of {}", Quote(folder.path()),
                  confinement.group_label.empty() ? confinement.group : confinement.group_label);
  if (!held.uncounted.empty()) {
    return Errorf(
        "{} cannot be counted whole, so it is held as past its bounds: {}: nothing was "
        "written",
        named, held.uncounted);
  }
  if (confinement.max_files > 0 && held.entries + entries > confinement.max_files) {
    return Errorf(
        "{} holds {} files, folders and links, and {} more would take it past its bound of {}: "
        "nothing was written",
        named, held.entries, entries, confinement.max_files);
  }
  if (confinement.max_disk > 0 && held.bytes + bytes > confinement.max_disk) {
    const auto read = BesideTheBound({held.bytes, bytes}, confinement.max_disk);
    return Errorf(
        "{} holds {}, and {} more would take it past its bound of {}: nothing was written", named,
        read[0], read[1], read[2]);
  }
  return room;
}

// Looks at the folders that the group's children started in, while any of them runs, at a pace
// set by how near each is to its bound, the next at once after one that took long.
//
// Meanwhile a thread of its own, the sentry, reads every few milliseconds what the file system of
// each folder has in use, ahead of the project's programs where this process may put it so. What
// the folder holds can have grown since a look began by no more than that has risen since, so the
// bytes and entries that the look saw and that rise bound what the folder holds now, however long
// the look took. Where that passes a bound, the group is frozen at once,
// so that nothing of its own is written, and the folder is looked at again: past the bound, its
// children are ended; below it, they are thawed and go on. Only rises are added up, never a fall,
// which may be another's freeing while the project writes. What others write on the same file
// system rises too, and brings no more than an extra look near the bound; what they free in the
// same few milliseconds as the project writes can hide those writes until the next look.
class ResourceGroup::Watch {
 public:
  explicit Watch(ResourceGroup& group)
      : group_(group),
        sentry_([this](const std::stop_token& stop) { Sentry(stop); }),
        thread_([this](const std::stop_token& stop) { Run(stop); }) {}
  ~Watch() {
    sentry_.request_stop();
    sentry_.join();
    thread_.request_stop();
    thread_.join();
    // Whatever stays in the group after its last child is not to stay frozen.
    if (alarmed_) group_.Thaw();
  }

  // `freeing_from`, for a child let in only to free the folder, what it was seen to hold then.
  void Add(const std::shared_ptr<const Folder>& folder,
           const std::optional<Holding>& freeing_from) {
    {
      const std::lock_guard lock(mutex_);
      Watched& watched = folders_[folder->path()];
      if (freeing_from) {
        watched.least = watched.freeing == 0 ? *freeing_from : Least(watched.least, *freeing_from);
        watched.floor = FreeingFloors::Instance().Lower(folder->path(), freeing_from->bytes);
        ++watched.freeing;
      }
      ++watched.count;
      watched.folder = folder;
      watched.ended = false;
      added_ = true;
    }
    woken_.notify_one();
  }
  void Remove(const Folder& folder, bool freeing) {
    const std::lock_guard lock(mutex_);
    const auto found = folders_.find(folder.path());
    if (found == folders_.end()) return;
    if (freeing) --found->second.freeing;
    if (--found->second.count == 0) folders_.erase(found);
  }

  uint64_t ends() const { return ends_.load(); }
  std::string last_end() const {
    const std::lock_guard lock(mutex_);
    return last_end_;
  }

  // Whether what the watch knows of the folder now may be past a bound: what its last look saw,
  // with what the folder's file system has risen by since, read once more now; or whether its
  // children were ended for it. Where nothing is known of it, it may be.
  bool MayBePastNow(const Folder& folder) {
    std::optional<Watched> watched;
    {
      const std::lock_guard lock(mutex_);
      if (const auto found = folders_.find(folder.path()); found != folders_.end()) {
        watched = found->second;
      }
    }
    if (!watched) return true;
    const std::lock_guard lock(tracked_mutex_);
    Tracked probe;
    Tracked* tracked = &probe;
    if (const auto found = tracked_.find(folder.path()); found != tracked_.end()) {
      tracked = &found->second;
      Sample(*tracked);
    } else {
      // Not taken in yet: as the watch will take it in.
      Refresh(probe, *watched);
      Know(folder.path(), probe);
    }
    return tracked->ended || !tracked->held || MayBePast(*tracked);
  }

  // Whether the folder holds more than the bound, and the text that says so; `held`, where given,
  // is told what it holds.
  std::optional<std::string> Over(const Folder& folder, const std::set<std::string>& left_out,
                                  std::string_view what, Holding* seen = nullptr) const {
    const Holding held = group_.Look(folder, left_out);
    const auto past = group_.Past(folder, held);
    if (seen != nullptr) *seen = held;
    if (!past) return std::nullopt;
    return fmt::format("{}: {}", *past, what);
  }

 private:
  struct Watched {
    std::shared_ptr<const Folder> folder;
    int count = 0;
    // Of `count`, those let in only to free it; while they are all of them, the folder is held to
    // the least that it was seen to hold since the first of them came, where that is more than
    // the bound.
    int freeing = 0;
    Holding least;
    uint64_t floor = 0;  // as FreeingFloors keeps it
    bool ended = false;  // its children ended for it, and no child admitted since

    // What the folder is held to, where that is not the group's bounds.
    std::optional<Holding> Limit() const {
      return freeing > 0 && freeing == count ? std::optional(least) : std::nullopt;
    }
  };

  // The least of each; a folder counted whole once is to stay so.
  static Holding Least(const Holding& one, const Holding& other) {
    return {.bytes = std::min(one.bytes, other.bytes),
            .entries = std::min(one.entries, other.entries),
            .uncounted = one.uncounted.empty() || other.uncounted.empty() ? "" : one.uncounted};
  }

  // What the watch knows of a folder that it watches.
  struct Tracked {
    std::shared_ptr<const Folder> folder;
    bool ended = false;
    std::optional<Holding> limit;  // as Watched::Limit
    uint64_t floor = 0;
    // What the last look saw, and how much its file system's use has risen since that look began;
    // none where that is not known.
    std::optional<Holding> held;
    InUse risen;
    // Since the look at it that goes on now began.
    std::optional<InUse> risen_in_look;
    // What its file system had in use when last read.
    std::optional<InUse> last;
  };

  // Takes in the folders added and removed since.
  void Sync() {
    std::map<std::string, Watched> now;
    {
      const std::lock_guard lock(mutex_);
      now = folders_;
    }
    const std::lock_guard lock(tracked_mutex_);
    std::erase_if(tracked_, [&](const auto& entry) { return !now.contains(entry.first); });
    for (const auto& [path, watched] : now) {
      const auto [found, added] = tracked_.try_emplace(path);
      Refresh(found->second, watched);
      if (added) Know(path, found->second);
    }
    if (!tracked_.empty()) sentry_woken_.notify_one();
  }

  // What the folder's children and those let in to free it ask of the watch now.
  static void Refresh(Tracked& tracked, const Watched& watched) {
    tracked.folder = watched.folder;
    tracked.ended = watched.ended;
    tracked.limit = watched.Limit();
    tracked.floor = watched.floor;
  }

  // For a folder just taken in: where a look of the same view saw it just now (the one that
  // admitted its child), the rise since bounds it at once.
  void Know(const std::string& path, Tracked& tracked) const {
    tracked.last = InUseBy(*tracked.folder);
    const auto seen =
        LastSeen::Instance().WithUse(path, group_.View(group_.LeftOut(*tracked.folder)));
    if (seen && seen->second && tracked.last) {
      tracked.held = seen->first;
      tracked.risen = Rise(*seen->second, *tracked.last);
    }
  }

  // Under `tracked_mutex_`.
  static void Sample(Tracked& tracked) {
    const auto now = InUseBy(*tracked.folder);
    if (!now || !tracked.last) {
      // What rose meanwhile is not known: only the next look tells what it holds.
      tracked.held.reset();
      tracked.risen_in_look.reset();
    } else {
      const InUse rise = Rise(*tracked.last, *now);
      AddTo(tracked.risen, rise);
      if (tracked.risen_in_look) AddTo(*tracked.risen_in_look, rise);
    }
    tracked.last = now;
  }
  bool MayBePast(const Tracked& tracked) const {
    if (tracked.ended || !tracked.held) return false;
    const Holding& held = *tracked.held;
    const Holding bounds = tracked.limit
                               ? group_.FreeingBounds(*tracked.limit, tracked.floor)
                               : Holding{.bytes = group_.max_disk_, .entries = group_.max_files_};
    return (group_.max_disk_ > 0 && held.bytes + tracked.risen.bytes > bounds.bytes) ||
           (group_.max_files_ > 0 && held.entries + tracked.risen.entries > bounds.entries);
  }

  // Reads the file systems' use at its pace, and freezes the group as soon as a folder may have
  // passed its bound, until the watch has looked again. It runs ahead of the project's programs
  // where it may, since they can keep every CPU busy, and a reading that comes late lets them write
  // on past the bound until it comes: it sleeps between any two readings, whatever they found, so
  // that it never takes a CPU from them for longer than a reading and a freeze take.
  void Sentry(const std::stop_token& stop) {
    RunAheadOfOrdinaryThreads();
    std::unique_lock lock(tracked_mutex_);
    // Asked to stop, a wait ends at once, giving whether what it waits for holds.
    while (!stop.stop_requested()) {
      if (!sentry_woken_.wait(lock, stop, [this] { return !tracked_.empty() && !alarmed_; }) ||
          stop.stop_requested()) {
        continue;
      }
      bool past = false;
      for (auto& [path, tracked] : tracked_) {
        Sample(tracked);
        past = past || MayBePast(tracked);
      }
      if (past) {
        group_.Freeze(milliseconds(0));
        alarmed_ = true;
        // A look that goes on is given up for one while frozen.
        if (yielding_look_) yielding_look_->request_stop();
        lock.unlock();
        {
          const std::lock_guard woken(mutex_);
          added_ = true;
        }
        woken_.notify_one();
        lock.lock();
      }
      sentry_woken_.wait_for(lock, stop, kSample, [] { return false; });
    }
  }

  // What the folder holds; none where the look was stopped, or given up where `yielding` and a
  // folder may be past its bound.
  std::optional<Holding> LookAt(Tracked& tracked, const std::stop_token& stop, bool yielding) {
    std::stop_source look;
    const std::stop_callback stopping(stop, [&] { look.request_stop(); });
    {
      const std::lock_guard lock(tracked_mutex_);
      if (yielding && alarmed_) return std::nullopt;
      if (yielding) yielding_look_ = &look;
      Sample(tracked);
      tracked.risen_in_look = InUse{};
    }
    Holding held = group_.Look(*tracked.folder, group_.LeftOut(*tracked.folder), look.get_token());
    const std::lock_guard lock(tracked_mutex_);
    yielding_look_ = nullptr;
    const std::optional<InUse> risen = std::exchange(tracked.risen_in_look, std::nullopt);
    if (look.stop_requested()) return std::nullopt;
    tracked.held = risen ? std::optional(held) : std::nullopt;
    if (risen) tracked.risen = *risen;
    return held;
  }

  // Ends the folder's children where it holds more than a bound.
  void Judge(Tracked& tracked, const Holding& held) {
    const auto past = tracked.limit
                          ? group_.PastFreeing(*tracked.folder, held, *tracked.limit, tracked.floor)
                          : group_.Past(*tracked.folder, held);
    if (!past && tracked.limit) Freed(*tracked.folder, held);
    if (!past) return;
    // Ended folders are still looked at while a child admitted there lives: one that was admitted
    // just before the end may join the group only after it, and is ended then, unannounced.
    if (tracked.ended) {
      group_.EndAll();
      return;
    }
    const std::string text = fmt::format(
        "{}: its programs were ended, and none starts there until it holds less", *past);
    {
      const std::lock_guard lock(mutex_);
      last_end_ = text;
      if (const auto found = folders_.find(tracked.folder->path()); found != folders_.end()) {
        found->second.ended = true;
      }
    }
    {
      const std::lock_guard lock(tracked_mutex_);
      tracked.ended = true;
    }
    ++ends_;
    group_.EndAll();
    group_.Report(text);
  }

  // Looks again, frozen, at each folder that may be past its bound, and lets the group go on.
  void Alarm(const std::stop_token& stop) {
    const bool frozen = group_.Freeze(kLongestFreeze);
    for (auto& [path, tracked] : tracked_) {
      bool past = false;
      {
        const std::lock_guard lock(tracked_mutex_);
        past = MayBePast(tracked);
      }
      if (!past) continue;
      const auto held = LookAt(tracked, stop, false);
      if (!held) return;  // stopped: the watch's end thaws it
      if (frozen) {
        // Nothing of the group's rose while it was frozen: what rose is another's, which is not
        // to keep the group frozen over and over where its folder is near the bound.
        const std::lock_guard lock(tracked_mutex_);
        if (tracked.held) {
          Sample(tracked);
          tracked.risen = {};
        }
      }
      Judge(tracked, *held);
    }
    group_.Thaw();
    {
      const std::lock_guard lock(tracked_mutex_);
      alarmed_ = false;
    }
    sentry_woken_.notify_one();
  }

  void Run(const std::stop_token& stop) {
    auto next_look = steady_clock::now();
    while (!stop.stop_requested()) {
      Sync();
      if (alarmed_) {
        Alarm(stop);
        continue;
      }
      if (steady_clock::now() >= next_look) {
        milliseconds wait = kLongestWatch;
        bool yielded = false;
        for (auto& [path, tracked] : tracked_) {
          const auto start = steady_clock::now();
          const auto held = LookAt(tracked, stop, true);
          // Its last child has ended: whoever let the group go need not wait for the walk's end.
          if (stop.stop_requested()) return;
          if (!held) {
            yielded = true;
            break;
          }
          Judge(tracked, *held);
          if (group_.max_disk_ == 0) continue;  // only the entries are bounded
          const uint64_t allowed = group_.max_disk_ + group_.max_disk_ / 5;
          const uint64_t left = allowed > held->bytes ? allowed - held->bytes : 0;
          const auto spent = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
          wait = std::min(wait, milliseconds(left * 1000 / kFullSpeedBytesPerSecond) - spent);
        }
        if (!yielded) next_look = steady_clock::now() + std::max(wait, kShortestWatch);
        continue;
      }
      std::unique_lock lock(mutex_);
      if (woken_.wait_until(lock, stop, next_look,
                            [this] { return std::exchange(added_, false); })) {
        next_look = steady_clock::now();
      }
    }
  }

  // What children that only free the folder have made of it so far: they may make it no fuller.
  void Freed(const Folder& folder, const Holding& held) {
    const std::lock_guard lock(mutex_);
    const auto found = folders_.find(folder.path());
    if (found != folders_.end() && found->second.freeing > 0) {
      found->second.least = Least(found->second.least, held);
      found->second.floor = FreeingFloors::Instance().Lower(folder.path(), held.bytes);
    }
  }

  ResourceGroup& group_;
  mutable std::mutex mutex_;
  std::condition_variable_any woken_;
  std::map<std::string, Watched> folders_;
  bool added_ = false;  // or the sentry's alarm raised
  std::atomic<uint64_t> ends_ = 0;
  std::string last_end_;
  // Their structure is the watch thread's own; what each holds is also the sentry's to change.
  // The sentry waits for it only as long as its holder's work takes (PriorityMutex).
  PriorityMutex tracked_mutex_;
  std::condition_variable_any sentry_woken_;
  std::map<std::string, Tracked> tracked_;
  // Raised by the sentry, which froze the group, until the watch has looked again.
  std::atomic<bool> alarmed_ = false;
  // The look that goes on now, where it is to be given up for one while frozen.
  std::stop_source* yielding_look_ = nullptr;
  // Last, so that they stop before what they use goes.
  std::jthread sentry_;
  std::jthread thread_;
};

Result<std::shared_ptr<ResourceGroup>> ResourceGroup::Of(const Confinement& confinement) {
  const std::lock_guard lock(RegistryMutex());
  auto& groups = Registry();
  std::erase_if(groups, [](const auto& entry) { return entry.second.expired(); });
  // Its last child may have let it go since.
  if (const auto found = groups.find(confinement.group); found != groups.end()) {
    if (auto live = found->second.lock()) return live;
  }
  static uint64_t serial = 0;
  const Hierarchies& hierarchies = HierarchiesOnce();
  Unremoved::Instance().RemoveEmpty();
  std::vector<std::string> folders;
  const std::string name =
      fmt::format("{}{}-{}-{}", kGroupPrefix, getpid(), SafeName(confinement.group), ++serial);
  std::string freezer;
  const auto made = [&]() -> Result<void> {
    if (hierarchies.kind == Kind::kNone) return {};
    std::string cpu;
    for (const std::string* kept : {&hierarchies.memory, &hierarchies.cpu, &hierarchies.freezer}) {
      const std::string& parent = *kept;
      // The unified hierarchy keeps both in one.
      if (parent.empty() ||
          (parent == hierarchies.cpu && parent == hierarchies.memory && !folders.empty())) {
        continue;
      }
      const std::string folder = JoinPath(parent, name);
      if (mkdir(folder.c_str(), kDirectoryMode) != 0) return LastSystemError("mkdir", folder);
      folders.push_back(folder);
      if (kept == &hierarchies.cpu) cpu = folder;
      if (kept == &hierarchies.freezer) freezer = folder;
    }
    const std::string& memory = folders.front();
    const std::string limit = std::to_string(confinement.max_memory);
    if (hierarchies.kind == Kind::kFirst) {
      if (confinement.max_memory > 0) {
        TRY(WriteValue(memory, "memory.limit_in_bytes", limit));
        // Where swap is counted, it is bounded the same.
        std::ignore = WriteValue(memory, "memory.memsw.limit_in_bytes", limit);
      }
      if (!cpu.empty()) TRY(WriteValue(cpu, "cpu.shares", kSharesV1));
    } else {
      if (confinement.max_memory > 0) {
        TRY(WriteValue(memory, "memory.max", limit));
        std::ignore = WriteValue(memory, "memory.swap.max", "0");
      }
      if (!hierarchies.cpu.empty()) TRY(WriteValue(memory, "cpu.weight", kWeightV2));
      freezer = memory;
    }
    return {};
  }();
  if (!made) {
    for (const std::string& folder : folders) rmdir(folder.c_str());
    return made.error().Wrap("{}: make the control group of {}", confinement.required_by,
                             confinement.group_label);
  }
  std::shared_ptr<ResourceGroup> group(
      new ResourceGroup(confinement, std::move(folders), std::move(freezer)));
  groups[confinement.group] = group;
  return group;
}

ResourceGroup::ResourceGroup(const Confinement& confinement, std::vector<std::string> folders,
                             std::string freezer)
    : name_(confinement.group),
      label_(confinement.group_label.empty() ? confinement.group : confinement.group_label),
      max_memory_(confinement.max_memory),
      max_disk_(confinement.max_disk),
      max_files_(confinement.max_files),
      max_processes_(confinement.user ? confinement.max_processes : 0),
      user_(confinement.user ? confinement.user->uid : -1),
      on_bound_(confinement.on_bound),
      folders_(std::move(folders)),
      freezer_(std::move(freezer)) {
  if (max_disk_ > 0 || max_files_ > 0) watch_ = std::make_unique<Watch>(*this);
}

ResourceGroup::~ResourceGroup() {
  watch_.reset();
  for (const std::string& folder : folders_) Unremoved::Instance().Add(folder);
}

Result<std::unique_ptr<ResourceGroup::Member>> ResourceGroup::Admit(
    std::shared_ptr<ResourceGroup> group, std::vector<std::shared_ptr<const Folder>> folders,
    const std::vector<std::string>& hidden, bool may_free) {
  const std::set<std::string> left_out(hidden.begin(), hidden.end());
  std::erase(folders, nullptr);
  if (auto crowded = group->AtProcessBound()) {
    group->Report(*crowded);
    return Error(std::move(*crowded));
  }
  std::vector<std::string> past;
  std::vector<Holding> held(folders.size());
  for (size_t i = 0; i < folders.size() && group->watch_; ++i) {
    const auto last = LastSeen::Instance().Of(folders[i]->path(), group->View(left_out));
    if (last && !group->Past(*folders[i], *last)) {
      FreeingFloors::Instance().Forget(folders[i]->path());
      continue;
    }
    if (auto over = group->watch_->Over(*folders[i], left_out, WhilePast(may_free), &held[i])) {
      group->Report(*over);
      if (!may_free) return Error(std::move(*over));
      past.push_back(std::move(*over));
    } else {
      FreeingFloors::Instance().Forget(folders[i]->path());
    }
  }
  if (past.empty()) held.clear();
  // Only once admitted: a child that is refused changes nothing of what the others are watched by.
  {
    const std::lock_guard lock(group->left_out_mutex_);
    for (const auto& folder : folders) group->left_out_[folder->path()] = left_out;
  }
  return std::make_unique<Member>(std::move(group), std::move(folders), Join(past, "; "),
                                  std::move(held), may_free);
}

Holding ResourceGroup::Look(const Folder& folder, const std::set<std::string>& left_out,
                            const std::stop_token& stop) const {
  const uint64_t turn = LastSeen::Instance().Begin();
  const auto at_start = InUseBy(folder);
  auto counted = folder.Count(left_out, stop, max_files_);
  Holding held = counted ? std::move(*counted) : Holding{.uncounted = counted.error().text()};
  if (stop.stop_requested()) return held;  // less than it holds, which nobody is to know as such
  // Where a child keeps a file open and removes its name, the file still takes the folder's disk.
  // They are looked for only where what the folder holds by name leaves it within its bounds: past
  // them already, it is past them whatever more its programs hold, and a look at the files of every
  // one of them takes some tens of milliseconds while they write (in calls that a freeze waits
  // for).
  if (const auto device = DeviceOf(folder); device && !folders_.empty() && !Past(folder, held)) {
    held.bytes += HeldUnnamed(JoinPath(folders_.front(), "cgroup.procs"), *device, stop);
    if (stop.stop_requested()) return held;
  }
  LastSeen::Instance().Set(folder.path(), View(left_out), held, at_start, turn);
  return held;
}

std::optional<std::string> ResourceGroup::Past(const Folder& folder, const Holding& held) const {
  const std::string named = fmt::format("the folder {} of {}", Quote(folder.path()), label_);
  if (!held.uncounted.empty()) {
    return fmt::format("{} cannot be counted whole, so it is held as past its bounds: {}", named,
                       held.uncounted);
  }
  if (max_files_ > 0 && held.entries > max_files_) {
    return fmt::format("{} holds more than {} files, folders and links, past its bound of {}",
                       named, max_files_, max_files_);
  }
  if (max_disk_ > 0 && held.bytes > max_disk_) {
    const auto read = BesideTheBound({held.bytes}, max_disk_);
    return fmt::format("{} holds {}, past its bound of {}", named, read[0], read[1]);
  }
  return std::nullopt;
}

Holding ResourceGroup::FreeingBounds(const Holding& least, uint64_t floor) const {
  return {.bytes = std::max({max_disk_, least.bytes, floor + max_disk_ / 32}),
          .entries = std::max(max_files_, least.entries)};
}

std::optional<std::string> ResourceGroup::PastFreeing(const Folder& folder, const Holding& held,
                                                      const Holding& least, uint64_t floor) const {
  const Holding bounds = FreeingBounds(least, floor);
  const bool grown = (held.bytes > bounds.bytes && max_disk_ > 0) ||
                     (held.entries > bounds.entries && max_files_ > 0) ||
                     (!held.uncounted.empty() && least.uncounted.empty());
  return grown ? Past(folder, held) : std::nullopt;
}

std::string ResourceGroup::View(const std::set<std::string>& left_out) const {
  std::string view = name_;
  for (const std::string& path : left_out) view += fmt::format("\n{}", path);
  return view;
}

std::set<std::string> ResourceGroup::LeftOut(const Folder& folder) const {
  const std::lock_guard lock(left_out_mutex_);
  const auto found = left_out_.find(folder.path());
  return found == left_out_.end() ? std::set<std::string>() : found->second;
}

std::vector<std::string> ResourceGroup::MemberLists() const {
  std::vector<std::string> lists;
  for (const std::string& folder : folders_) lists.push_back(JoinPath(folder, "cgroup.procs"));
  return lists;
}

void ResourceGroup::EndAll() {
  if (folders_.empty()) return;
  const std::string procs = JoinPath(folders_.front(), "cgroup.procs");
  // Frozen, they neither write nor fork while they are killed one by one. One in the midst of a
  // call of the system is not waited for: the kill stops a write there. Frozen processes die only
  // once thawed.
  Freeze(milliseconds(0));
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    for (const std::string& line : Split(ReadFile(procs).value_or(""), "\n")) {
      const auto pid = ParseUint(Trim(line));
      // Never ourselves, should a thread of ours be there.
      if (!pid || static_cast<pid_t>(*pid) == getpid()) continue;
      kill(static_cast<pid_t>(*pid), SIGKILL);
      any = true;
    }
    if (round == 0) Thaw();
    if (!any) return;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

bool ResourceGroup::Freeze(milliseconds longest) const {
  if (freezer_.empty()) return false;
  const bool first = HierarchiesOnce().kind == Kind::kFirst;
  if (!WriteValue(freezer_, first ? "freezer.state" : "cgroup.freeze", first ? "FROZEN" : "1")) {
    return false;
  }
  // The first version's freezer tries again those not frozen yet each time that it is read.
  const auto until = steady_clock::now() + longest;
  for (auto pause = std::chrono::microseconds(20);; pause = std::min(pause * 2, kFreezePause)) {
    const std::string state =
        ReadFile(JoinPath(freezer_, first ? "freezer.state" : "cgroup.events")).value_or("");
    if (first ? Trim(state) == "FROZEN" : state.contains("frozen 1")) return true;
    if (steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
  }
}

void ResourceGroup::Thaw() const {
  if (freezer_.empty()) return;
  const bool first = HierarchiesOnce().kind == Kind::kFirst;
  std::ignore =
      WriteValue(freezer_, first ? "freezer.state" : "cgroup.freeze", first ? "THAWED" : "0");
}

uint64_t ResourceGroup::OomKills() const {
  if (folders_.empty()) return 0;
  const bool first = HierarchiesOnce().kind == Kind::kFirst;
  const std::string text =
      ReadFile(JoinPath(folders_.front(), first ? "memory.oom_control" : "memory.events"))
          .value_or("");
  for (const std::string& line : Split(text, "\n")) {
    if (const auto field = SplitOnce(line, " "); field && field->first == "oom_kill") {
      return ParseUint(Trim(field->second)).value_or(0);
    }
  }
  return 0;
}

std::optional<std::string> ResourceGroup::AtProcessBound(bool exactly) const {
  if (max_processes_ <= 0 || folders_.empty()) return std::nullopt;
  // A launch takes three: the launcher, its first process inside and the child's program.
  constexpr int64_t kLaunch = 3;
  int64_t count = 0;
  if (exactly) {
    count = TasksOf(user_);
  } else {
    const bool first = HierarchiesOnce().kind == Kind::kFirst;
    const Result<std::string> tasks =
        ReadFile(JoinPath(folders_.front(), first ? "tasks" : "cgroup.threads"));
    if (!tasks) return std::nullopt;
    count = std::ranges::count(*tasks, '\n');
  }
  if (count + kLaunch <= max_processes_) return std::nullopt;
  return fmt::format(
      "the programs of {} may number at most {}, their threads among them, and so many run that "
      "no other starts until fewer do",
      label_, max_processes_);
}

void ResourceGroup::Report(const std::string& text) const {
  if (on_bound_) on_bound_(text);
}

ResourceGroup::Member::Member(std::shared_ptr<ResourceGroup> group,
                              std::vector<std::shared_ptr<const Folder>> folders,
                              std::string freeing, std::vector<Holding> held, bool may_free)
    : group_(std::move(group)),
      folders_(std::move(folders)),
      freeing_(std::move(freeing)),
      may_free_(may_free),
      oom_kills_(group_->OomKills()) {
  if (!group_->watch_) return;
  ends_ = group_->watch_->ends();
  for (size_t i = 0; i < folders_.size(); ++i) {
    group_->watch_->Add(folders_[i], freeing_.empty() || i >= held.size()
                                         ? std::nullopt
                                         : std::optional<Holding>(held[i]));
  }
}

ResourceGroup::Member::~Member() {
  if (!group_->watch_) return;
  for (const auto& folder : folders_) {
    group_->watch_->Remove(*folder, !freeing_.empty());
    LastSeen::Instance().Forget(folder->path());
  }
}

std::optional<std::string> ResourceGroup::Member::EndedPastMemory() const {
  const ResourceGroup& group = *group_;
  const uint64_t kills = group.OomKills();
  if (group.max_memory_ == 0 || kills <= oom_kills_) return std::nullopt;
  std::string text = fmt::format(
      "out of memory: the programs of {} may hold {} together, and one of them was ended past it",
      group.label_, Bytes(group.max_memory_));
  // Once for each end, which may have been that of a descendant of a child that goes on.
  if (group.reported_oom_kills_.exchange(kills) < kills) group.Report(text);
  return text;
}

std::optional<std::string> ResourceGroup::Member::LeftPast() const {
  const ResourceGroup& group = *group_;
  if (!group.watch_ || !freeing_.empty()) return std::nullopt;
  std::vector<std::string> past;
  for (const auto& folder : folders_) {
    if (!group.watch_->MayBePastNow(*folder)) continue;
    if (auto over = group.watch_->Over(*folder, group.LeftOut(*folder), WhilePast(may_free_))) {
      group.Report(*over);
      past.push_back(std::move(*over));
    }
  }
  if (past.empty()) return std::nullopt;
  return Join(past, "; ");
}

Result<void> ResourceGroup::Member::Explain(Result<void> outcome) const {
  const ResourceGroup& group = *group_;
  if (const auto ended = EndedPastMemory(); ended && !outcome) {
    return outcome.error().Wrap("{}", *ended);
  }
  if (outcome) return outcome;
  if (group.watch_ && !folders_.empty()) {
    if (group.watch_->ends() > ends_) return outcome.error().Wrap("{}", group.watch_->last_end());
  }
  // Its answer says, beside its outcome, that the folder was past its bound.
  if (group.watch_ && !folders_.empty() && freeing_.empty()) {
    // A write that a file's bound stopped ends it before the folder is looked at again.
    for (const auto& folder : folders_) {
      if (auto over = group.watch_->Over(*folder, group.LeftOut(*folder),
                                         "none of its programs starts there until it holds less")) {
        group.Report(*over);
        return outcome.error().Wrap("{}", *over);
      }
    }
  }
  // The launcher, or the child's first steps, may have found no room for a process of theirs
  // that the others took after it was admitted.
  if (auto crowded = group.AtProcessBound(true)) return outcome.error().Wrap("{}", *crowded);
  return outcome;
}

}  // namespace loom::os
