// What the sources of ResourceGroup share: where its groups are made, and what the folders that it
// watches were last seen to hold. For resource_group_*_posix.cpp only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/confine/resource_group.h"
#include "base/core/result.h"
#include "base/os/folder.h"

namespace loom::confine {

// Our groups are named "loomworks-<our pid>-<the group's name>-<a serial number>", so that those
// that an earlier process of ours left behind can be told apart.
constexpr std::string_view kGroupPrefix = "loomworks-";

// Where our groups are made: the folder of our own group in each hierarchy that keeps one, the
// memory one first.
struct Hierarchies {
  enum class Kind { kNone, kUnified, kFirst };

  Kind kind = Kind::kNone;
  std::string memory;
  std::string cpu;  // empty where no hierarchy has the cpu controller
  // Of the first version's freezer, where one is mounted that we may write; the unified hierarchy
  // freezes its own groups.
  std::string freezer;
  Result<void> available;
};

// Found once, by the first to ask, which also removes the groups that earlier processes of ours
// left behind.
const Hierarchies& HierarchiesOnce();
Result<void> WriteValue(const std::string& folder, std::string_view file, std::string_view value);
// The folder of our own group in the mounted hierarchy of the first version that keeps
// `controller`, or in the unified one for "".
std::optional<std::string> OwnGroupFolder(std::string_view controller);

// The freeze and the end of a group, in a hierarchy of `kind`, whose folder `freezer` freezes it:
// the group's own in the first version's freezer, or in the unified hierarchy. ResourceGroup
// freezes its groups with what HierarchiesOnce found; a host that keeps both can freeze a group
// in either.
//
// Freezes the group's processes and waits up to `longest` for all of them to be frozen, which
// each one is once it leaves the call of the system that it is in; whether they all were. Nothing
// where `freezer` is empty.
bool FreezeGroup(Hierarchies::Kind kind, const std::string& freezer,
                 std::chrono::milliseconds longest);
// Lets them go on.
void ThawGroup(Hierarchies::Kind kind, const std::string& freezer);
// Ends every process that the group's folder `members` lists (in cgroup.procs), frozen first
// where `freezer` can freeze them, and waits a little for them to be gone. One that something
// else froze is ended all the same.
void EndGroup(Hierarchies::Kind kind, const std::string& members, const std::string& freezer);

// How `sizes` read in an answer that says their sum passes `bound`, the bound last: rounded, or
// exact where the rounded sum would read as the bound itself.
std::vector<std::string> BesideTheBound(std::vector<uint64_t> sizes, uint64_t bound);

// How an answer names the bound that `setting` gives, of `figure`: "`agent.max_disk` (256.0 MiB)",
// or "its bound of 256.0 MiB" where no setting is named.
std::string BoundNamed(std::string_view setting, std::string_view figure);

// What a file system has in use: the bytes of its blocks and its entries.
struct InUse {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};

// What the file system that holds the folder has in use now. Its blocks and entries are taken as
// soon as anything is written there, reserved or not yet (on every file system that counts what it
// has reserved, as ext4, XFS and tmpfs do), and whoever writes on it: so what the folder holds can
// have grown since a moment by no more than these have.
std::optional<InUse> InUseBy(const os::Folder& folder);
// The names made on the file system that holds a folder, by whoever makes them, as they are made:
// each file, folder, link and device made, and each hard link, which takes neither a block nor a
// file of those that InUseBy reads, so that only this tells of it between two counts of the
// folder. Only root may watch a whole file system so, on a kernel that tells each name made apart
// (Linux 5.9 and later); elsewhere nothing is told. Thread-safe.
class NamesMade {
 public:
  // The watch of the file system that holds `folder`, made by the first to ask and kept while this
  // process lives, so that no command waits for one to be made or let go; none where it cannot be
  // watched so.
  static std::shared_ptr<NamesMade> Of(const os::Folder& folder);
  explicit NamesMade(int descriptor) : descriptor_(descriptor) {}
  NamesMade(const NamesMade&) = delete;
  NamesMade& operator=(const NamesMade&) = delete;
  ~NamesMade();
  // How many names were made since the watch began. Where more were made between two readings than
  // the kernel keeps for us, it counts as many as it keeps, which is more than any bound lets pass
  // between two readings of a watch that reads it; and after a while that nobody read it, as much.
  uint64_t Made();

 private:
  const int descriptor_;
  std::mutex mutex_;
  uint64_t made_ = 0;
};

// How much what a file system has in use rose from `from` to `to`: a fall is no rise.
InUse Rise(const InUse& from, const InUse& to);
void AddTo(InUse& sum, const InUse& more);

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
  static LastSeen& Instance();
  std::optional<os::Holding> Of(const std::string& folder, const std::string& view) const;
  // With what the file system had in use as that look began.
  std::optional<std::pair<os::Holding, std::optional<InUse>>> WithUse(
      const std::string& folder, const std::string& view) const;
  // The turn of a look that begins now.
  uint64_t Begin();
  void Set(const std::string& folder, const std::string& view, const os::Holding& held,
           const std::optional<InUse>& at_start, uint64_t turn);
  // Also keeps a look that began before from being kept.
  void Forget(const std::string& folder);

 private:
  struct Sighting {
    os::Holding held;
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
  static FreeingFloors& Instance();
  // The floor of the folder, lowered to `bytes` where that is less.
  uint64_t Lower(const std::string& folder, uint64_t bytes);
  // Where the folder holds less than its bounds again.
  void Forget(const std::string& folder);

 private:
  std::mutex mutex_;
  std::map<std::string, uint64_t> floors_;
};

// The device that holds the folder.
std::optional<dev_t> DeviceOf(const os::Folder& folder);
// The bytes of the files on `device` that the processes whose numbers `members` lists hold open or
// mapped after their last name has gone, which no walk of a folder finds: the disk that they take
// is given back only when the last of those processes lets go. One asked to stop ends early, with
// less than they hold.
uint64_t HeldUnnamed(const std::string& members, dev_t device, const std::stop_token& stop = {});

// The live groups, by the names that their confinements give them.
std::mutex& RegistryMutex();
std::map<std::string, std::weak_ptr<ResourceGroup>>& Registry();

}  // namespace loom::confine
