/*
 * Weighs a write this process is about to make into a confined folder against its group's bounds,
 * and answers with a Room that holds the folder's lock. RoomFor and RoomToKeep both go through
 * CountForWrite, which takes the lock before it counts, then add the new write to that count. A
 * refusal lets go of the lock on return. On success the lock moves to the caller, who must keep
 * the Room until the write is done, or the next count may miss it.
 */
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/confine/resource_group.h"
#include "base/confine/resource_group_posix.h"
#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"

namespace loom::confine {

using namespace os;
namespace {

// What keeps this process's own writes into a folder, by the folder's path, one at a time.
std::shared_ptr<std::mutex> WritesInto(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> writes;
  const std::lock_guard lock(mutex);
  // Drops folders that no Room holds any more, so the map does not grow with each path. It must
  // come before the lookup below, whose new entry is empty and would be erased too.
  std::erase_if(writes, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<std::mutex>& found = writes[folder];
  if (auto live = found.lock()) return live;
  auto made = std::make_shared<std::mutex>();
  found = made;
  return made;
}

}  // namespace

// `lock_` is built from `held_`, so `held_` must be declared first; the lock is then also released
// before the mutex can be freed.
ResourceGroup::Room::Room(std::shared_ptr<std::mutex> held)
    : held_(std::move(held)),
      lock_(held_ ? std::unique_lock<std::mutex>(*held_) : std::unique_lock<std::mutex>()) {}

namespace {

// What a write of this process's own into `folder` is weighed against: the folder counted as the
// children that `confinement` names see it, with the room held, and how answers name it.
struct Counted {
  ResourceGroup::Room room;
  Holding held;
  std::string named;
};

Counted CountForWrite(const Confinement& confinement, const Folder& folder,
                      const std::vector<std::string>& group_folders) {
  ResourceGroup::Room room(WritesInto(folder.path()));
  // As a launch leaves them out: by the paths as named, and as they really lie.
  std::set<std::string> left_out(confinement.hidden.begin(), confinement.hidden.end());
  for (const std::string& path : confinement.hidden) {
    if (auto real = ResolveReal(path)) left_out.insert(std::move(*real));
  }
  auto counted = folder.Count(left_out, {}, confinement.max_files);
  // A failed count is carried in `uncounted` rather than returned, so callers must test that
  // before they trust the numbers.
  Holding held = counted ? std::move(*counted) : Holding{.uncounted = counted.error().text()};
  // Deleted files that the group's processes still hold open take up disk, but a walk of the
  // folder cannot find them. They add to the bytes only, not to the entries.
  if (const auto device = DeviceOf(folder); device && !group_folders.empty()) {
    held.bytes += HeldUnnamed(JoinPath(group_folders.front(), "cgroup.procs"), *device);
  }
  std::string named =
      fmt::format("the folder {} of {}", Quote(folder.path()),
                  confinement.group_label.empty() ? confinement.group : confinement.group_label);
  return {std::move(room), std::move(held), std::move(named)};
}

Error Uncounted(const Counted& counted) {
  return Errorf(
      "{} cannot be counted whole, so it is held as past its bounds: {}: nothing was written",
      counted.named, counted.held.uncounted);
}

}  // namespace

std::vector<std::string> ResourceGroup::LiveFolders(const Confinement& confinement) {
  // Declared outside the block so that, if this is the last reference, the group is destroyed
  // after the registry's lock is released.
  std::shared_ptr<ResourceGroup> live;
  {
    const std::lock_guard lock(RegistryMutex());
    if (const auto found = Registry().find(confinement.group); found != Registry().end()) {
      live = found->second.lock();
    }
  }
  return live ? live->folders_ : std::vector<std::string>();
}

Result<ResourceGroup::Room> ResourceGroup::RoomFor(const Confinement& confinement,
                                                   const Folder& folder, uint64_t bytes,
                                                   uint64_t entries) {
  if (confinement.max_disk == 0 && confinement.max_files == 0) return Room();
  Counted counted = CountForWrite(confinement, folder, LiveFolders(confinement));
  const Holding& held = counted.held;
  if (!held.uncounted.empty()) return Uncounted(counted);
  // Reaching the bound exactly is allowed: with 98 held and a bound of 100, 2 more pass and 3 are
  // refused. A bound of 0 means none.
  if (confinement.max_files > 0 && held.entries + entries > confinement.max_files) {
    return Errorf(
        "{} holds {} files, folders and links, and {} more would take it past {}: nothing was "
        "written",
        counted.named, WithThousands(held.entries), WithThousands(entries),
        BoundNamed(confinement.max_files_setting, WithThousands(confinement.max_files)));
  }
  if (confinement.max_disk > 0 && held.bytes + bytes > confinement.max_disk) {
    const auto read = BesideTheBound({held.bytes, bytes}, confinement.max_disk);
    return Errorf("{} holds {}, and {} more would take it past {}: nothing was written",
                  counted.named, read[0], read[1],
                  BoundNamed(confinement.max_disk_setting, read[2]));
  }
  return std::move(counted.room);
}

Result<ResourceGroup::Room> ResourceGroup::RoomToKeep(const Confinement& confinement,
                                                      const Folder& folder, const Kept& count_kept,
                                                      uint64_t bytes, std::string_view setting) {
  if (confinement.max_disk == 0) return Room();
  Counted counted = CountForWrite(confinement, folder, LiveFolders(confinement));
  const Holding& held = counted.held;
  if (!held.uncounted.empty()) return Uncounted(counted);
  // Called with the folder's lock held, so `count_kept` must not ask for a Room on the same
  // folder: it would wait for itself.
  const uint64_t kept = TRY(count_kept());
  if (held.bytes + kept + bytes > confinement.max_disk) {
    const auto read = BesideTheBound({held.bytes, kept, bytes}, confinement.max_disk);
    return Errorf(
        "{} holds {} and {} more is kept for it elsewhere, and {} more would take them past {}: "
        "nothing was written",
        counted.named, read[0], read[1], read[2], BoundNamed(setting, read[3]));
  }
  return std::move(counted.room);
}

}  // namespace loom::confine
