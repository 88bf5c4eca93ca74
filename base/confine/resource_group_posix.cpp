#include "base/confine/resource_group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/confine/resource_group_posix.h"
#include "base/confine/resource_group_watch_posix.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "base/os/system_error.h"

namespace loom::confine {

using namespace os;
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Every group has this weight, the controllers' default, beside its siblings.
constexpr std::string_view kSharesV1 = "1024";
constexpr std::string_view kWeightV2 = "100";
// A control group's folder, as the system's own are: the figures of its files are no secret.
constexpr int kGroupFolderMode = 0755;

// What follows, for a child to start, from a folder past its bound: with `may_free`, it is let in
// only to free the folder.
std::string_view WhilePast(bool may_free) {
  return may_free ? "until it holds less, a command there may only remove files, and none of its "
                    "programs can write one"
                  : "nothing starts there until it holds less";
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

}  // namespace

std::vector<std::string> BesideTheBound(std::vector<uint64_t> sizes, uint64_t bound) {
  uint64_t sum = 0;
  for (const uint64_t size : sizes) sum += size;
  const bool exact = Bytes(sum) == Bytes(bound);
  sizes.push_back(bound);
  std::vector<std::string> read;
  for (const uint64_t size : sizes) read.push_back(exact ? ExactBytes(size) : Bytes(size));
  return read;
}

std::string BoundNamed(std::string_view setting, std::string_view figure) {
  if (setting.empty()) return fmt::format("its bound of {}", figure);
  // An exact size, "8.0 MiB (8388608 bytes)", reads as "(8.0 MiB, 8388608 bytes)".
  std::string within(figure);
  if (const size_t exact = within.find(" ("); exact != std::string::npos && within.ends_with(')')) {
    within.replace(exact, 2, ", ");
    within.pop_back();
  }
  return fmt::format("`{}` ({})", setting, within);
}

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::weak_ptr<ResourceGroup>>& Registry() {
  static std::map<std::string, std::weak_ptr<ResourceGroup>> groups;
  return groups;
}

void ResourceGroup::LeaveOut(const std::string& path) {
  std::vector<std::string> paths = {path};
  if (auto real = ResolveReal(path); real && *real != path) paths.push_back(std::move(*real));
  std::vector<std::shared_ptr<ResourceGroup>> live;
  {
    const std::lock_guard lock(RegistryMutex());
    for (const auto& [name, group] : Registry()) {
      if (auto held = group.lock()) live.push_back(std::move(held));
    }
  }
  for (const auto& group : live) {
    const std::lock_guard lock(group->left_out_mutex_);
    for (auto& [folder, left_out] : group->left_out_) {
      const std::string within = folder.ends_with('/') ? folder : folder + "/";
      for (const std::string& out : paths) {
        if (out.starts_with(within)) left_out.insert(out);
      }
    }
  }
}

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
    if (hierarchies.kind == Hierarchies::Kind::kNone) return {};
    std::string cpu;
    for (const std::string* kept : {&hierarchies.memory, &hierarchies.cpu, &hierarchies.freezer}) {
      const std::string& parent = *kept;
      // The unified hierarchy keeps both in one.
      if (parent.empty() ||
          (parent == hierarchies.cpu && parent == hierarchies.memory && !folders.empty())) {
        continue;
      }
      const std::string folder = JoinPath(parent, name);
      if (mkdir(folder.c_str(), kGroupFolderMode) != 0) return LastSystemError("mkdir", folder);
      folders.push_back(folder);
      if (kept == &hierarchies.cpu) cpu = folder;
      if (kept == &hierarchies.freezer) freezer = folder;
    }
    const std::string& memory = folders.front();
    const std::string limit = std::to_string(confinement.max_memory);
    if (hierarchies.kind == Hierarchies::Kind::kFirst) {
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
      max_disk_setting_(confinement.max_disk_setting),
      max_files_setting_(confinement.max_files_setting),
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
  if (const auto device = DeviceOf(folder);
      device && !folders_.empty() && admitted_ && !Past(folder, held)) {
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
    const std::string most = WithThousands(max_files_);
    return fmt::format("{} holds more than {} files, folders and links, past {}", named, most,
                       BoundNamed(max_files_setting_, most));
  }
  if (max_disk_ > 0 && held.bytes > max_disk_) {
    const auto read = BesideTheBound({held.bytes}, max_disk_);
    return fmt::format("{} holds {}, past {}", named, read[0],
                       BoundNamed(max_disk_setting_, read[1]));
  }
  return std::nullopt;
}

Holding ResourceGroup::FreeingBounds(const Holding& least, uint64_t floor) const {
  const uint64_t margin = max_disk_ / 32;
  const uint64_t above_floor = floor > UINT64_MAX - margin ? UINT64_MAX : floor + margin;
  return {.bytes = std::max({max_disk_, least.bytes, above_floor}),
          .entries = std::max(max_files_, least.entries)};
}

Holding ResourceGroup::AsLeast(const Holding& held) const {
  Holding least = held;
  if (max_files_ > 0 && held.entries > max_files_) least.bytes = UINT64_MAX;
  return least;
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

uint64_t ResourceGroup::OomKills() const {
  if (folders_.empty()) return 0;
  const bool first = HierarchiesOnce().kind == Hierarchies::Kind::kFirst;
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
  } else if (admitted_) {  // none before
    const bool first = HierarchiesOnce().kind == Hierarchies::Kind::kFirst;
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
      oom_kills_(group_->admitted_.exchange(true) ? group_->OomKills() : 0) {
  if (!freeing_.empty()) {
    for (size_t i = 0; i < folders_.size(); ++i) {
      were_past_.push_back(i < held.size() && group_->Past(*folders_[i], held[i]).has_value());
    }
  }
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

std::string ResourceGroup::Member::Freed() const {
  const ResourceGroup& group = *group_;
  if (freeing_.empty() || !group.watch_) return freeing_;
  std::vector<std::string> now;
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (!were_past_[i]) continue;
    const Folder& folder = *folders_[i];
    if (auto over = group.watch_->Over(folder, group.LeftOut(folder),
                                       "it is still past them, and a command there may still only "
                                       "remove files")) {
      now.push_back(std::move(*over));
    } else {
      now.push_back(
          fmt::format("the folder {} of {} now holds less than its bounds, and commands "
                      "run there as before",
                      Quote(folder.path()), group.label_));
    }
  }
  if (now.empty()) return freeing_;
  return fmt::format("{}\n{}", freeing_, Join(now, "; "));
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
  if (outcome) return outcome;
  if (const auto ended = EndedPastMemory()) return outcome.error().Wrap("{}", *ended);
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

}  // namespace loom::confine
