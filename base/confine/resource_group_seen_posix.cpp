#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/confine/resource_group_posix.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/descriptor_posix.h"
#include "base/os/directory.h"
#include "base/os/file.h"

namespace loom::confine {

using namespace os;

std::optional<InUse> InUseBy(const Folder& folder) {
  struct statfs info{};
  if (statfs(folder.descriptor_path().c_str(), &info) != 0) return std::nullopt;
  const uint64_t unit = info.f_frsize > 0 ? info.f_frsize : info.f_bsize;
  const uint64_t blocks = info.f_blocks - std::min(info.f_bfree, info.f_blocks);
  return InUse{.bytes = blocks * unit,
               .entries = info.f_files - std::min(info.f_ffree, info.f_files)};
}

namespace {

// What the kernel keeps of events for a reader by default, beyond which it drops them and says so.
constexpr uint64_t kKeptEvents = 16384;

}  // namespace

std::shared_ptr<NamesMade> NamesMade::Of(const Folder& folder) {
  static std::mutex mutex;
  static std::map<dev_t, std::shared_ptr<NamesMade>> watches;
  const auto device = DeviceOf(folder);
  if (!device) return nullptr;
  const std::lock_guard lock(mutex);
  if (const auto found = watches.find(*device); found != watches.end()) return found->second;
  // Each name apart (the folder it was made in, and its name), so that the kernel merges no two
  // names made in one folder into one event.
  const int made = fanotify_init(
      FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME, O_RDONLY | O_CLOEXEC);
  std::shared_ptr<NamesMade> names;
  if (made >= 0) {
    names = std::make_shared<NamesMade>(made);
    if (fanotify_mark(made, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CREATE | FAN_ONDIR, AT_FDCWD,
                      folder.descriptor_path().c_str()) != 0) {
      names.reset();
    }
  }
  // Where it cannot be watched, it is not tried again for each command.
  watches.emplace(*device, names);
  return names;
}

NamesMade::~NamesMade() { close(descriptor_); }

uint64_t NamesMade::Made() {
  const std::lock_guard lock(mutex_);
  alignas(fanotify_event_metadata) std::array<char, 64 << 10> events;
  for (;;) {
    const ssize_t read_now = read(descriptor_, events.data(), events.size());
    if (read_now <= 0) {
      if (read_now < 0 && errno == EINTR) continue;
      return made_;
    }
    auto left = static_cast<size_t>(read_now);
    for (const char* at = events.data(); left >= sizeof(fanotify_event_metadata);) {
      fanotify_event_metadata event{};
      std::memcpy(&event, at, sizeof(event));
      if (event.event_len < sizeof(event) || event.event_len > left) break;
      made_ += (event.mask & FAN_Q_OVERFLOW) != 0 ? kKeptEvents : 1;
      at += event.event_len;
      left -= event.event_len;
    }
  }
}

InUse Rise(const InUse& from, const InUse& to) {
  return {.bytes = to.bytes > from.bytes ? to.bytes - from.bytes : 0,
          .entries = to.entries > from.entries ? to.entries - from.entries : 0};
}
void AddTo(InUse& sum, const InUse& more) {
  sum.bytes += more.bytes;
  sum.entries += more.entries;
}

LastSeen& LastSeen::Instance() {
  static LastSeen instance;
  return instance;
}

std::optional<Holding> LastSeen::Of(const std::string& folder, const std::string& view) const {
  const auto seen = WithUse(folder, view);
  if (!seen) return std::nullopt;
  return seen->first;
}

std::optional<std::pair<Holding, std::optional<InUse>>> LastSeen::WithUse(
    const std::string& folder, const std::string& view) const {
  const std::lock_guard lock(mutex_);
  const auto found = held_.find(folder);
  if (found == held_.end() || !found->second.known || found->second.view != view) {
    return std::nullopt;
  }
  return std::pair(found->second.held, found->second.at_start);
}

uint64_t LastSeen::Begin() {
  const std::lock_guard lock(mutex_);
  return ++turn_;
}

void LastSeen::Set(const std::string& folder, const std::string& view, const Holding& held,
                   const std::optional<InUse>& at_start, uint64_t turn) {
  const std::lock_guard lock(mutex_);
  Sighting& seen = held_[folder];
  if (turn <= seen.turn) return;
  seen = {.held = held, .at_start = at_start, .turn = turn, .known = true, .view = view};
}

void LastSeen::Forget(const std::string& folder) {
  const std::lock_guard lock(mutex_);
  held_[folder] = {.turn = ++turn_};
}

FreeingFloors& FreeingFloors::Instance() {
  static FreeingFloors instance;
  return instance;
}

uint64_t FreeingFloors::Lower(const std::string& folder, uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  const auto [found, added] = floors_.try_emplace(folder, bytes);
  found->second = std::min(found->second, bytes);
  return found->second;
}

void FreeingFloors::Forget(const std::string& folder) {
  const std::lock_guard lock(mutex_);
  floors_.erase(folder);
}

std::optional<dev_t> DeviceOf(const Folder& folder) {
  struct stat info{};
  if (stat(folder.descriptor_path().c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

uint64_t HeldUnnamed(const std::string& members, dev_t device, const std::stop_token& stop) {
  std::set<ino_t> counted;
  uint64_t bytes = 0;
  // Counts the entry of `listing` once where it is a file of the device without a name; gives the
  // file that it is, where there is one.
  const auto count = [&](int listing, const char* name) -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat info{};
    if (fstatat(listing, name, &info, 0) != 0) return std::nullopt;
    if (S_ISREG(info.st_mode) && info.st_nlink == 0 && info.st_dev == device &&
        counted.insert(info.st_ino).second) {
      bytes += static_cast<uint64_t>(info.st_blocks) * 512;
    }
    return std::pair(info.st_dev, info.st_ino);
  };
  // The mapped files already looked at: the processes of a group map mostly the same libraries,
  // many times each, and one look at each file is enough.
  std::set<std::pair<dev_t, ino_t>> mapped;
  for (const std::string& line : Split(ReadFile(members).value_or(""), "\n")) {
    if (stop.stop_requested()) break;
    const auto pid = ParseUint(Trim(line));
    if (!pid) continue;
    const std::string open_files = fmt::format("/proc/{}/fd", *pid);
    if (const Descriptor opened(open(open_files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        opened.is_open()) {
      for (const FileInfo& entry : ReadDirectory(open_files).value_or(std::vector<FileInfo>())) {
        count(opened.get(), entry.name.c_str());
      }
    }
    const Descriptor maps(
        open(fmt::format("/proc/{}/map_files", *pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!maps.is_open()) continue;
    // Each line begins with the range, the rights, the offset, the device and the file's number
    // (the name, last, has its line ends escaped); a file is taken as looked at only where the
    // look at the range found the file that the line names.
    for (const std::string& map :
         Split(ReadFile(fmt::format("/proc/{}/maps", *pid)).value_or(""), "\n")) {
      unsigned long start = 0;
      unsigned long end = 0;
      unsigned int major_number = 0;
      unsigned int minor_number = 0;
      unsigned long file = 0;
      const int read = std::sscanf(map.c_str(), "%lx-%lx %*s %*x %x:%x %lu", &start, &end,
                                   &major_number, &minor_number, &file);
      if (read != 5 || file == 0) continue;  // not a file's
      const std::pair<dev_t, ino_t> named(makedev(major_number, minor_number), file);
      if (mapped.contains(named)) continue;
      if (count(maps.get(), fmt::format("{:x}-{:x}", start, end).c_str()) == named) {
        mapped.insert(named);
      }
    }
  }
  return bytes;
}

}  // namespace loom::confine
