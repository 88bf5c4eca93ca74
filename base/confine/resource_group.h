// What a set of confined children shares of this host: a bound on the memory that they hold
// together, what they write to their /tmp and /dev/shm among it, an equal share of the CPU beside
// the other sets, and bounds on the bytes and the entries (files, folders and links) that each
// folder they start in or may write holds. Memory and CPU are
// kept by a control group of the set's own (the unified hierarchy where it has the memory
// controller, the memory and cpu controllers of the first version otherwise), made below our own
// when the first child starts and removed when the last one ends. A folder's bytes are watched
// while a child that starts in it runs: past the bound, every child of the set is ended, and no
// new one starts in that folder until it holds less again. A folder that cannot be counted whole
// (see Folder::Count) is held as past its bounds. Where the group can be frozen, it is frozen
// before its children are ended, so that nothing more of theirs is written while they die, and
// while a folder that may have passed a bound is looked at again.
//
// Thread-safe. Internal to this package but for ResourceGroupsAvailable and RoomFor: the launch of
// each confined child that names a group (EnclosedLaunchOf) puts it into the group before the
// child runs anything of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/confine/confinement.h"
#include "base/core/result.h"
#include "base/os/folder.h"

namespace loom::confine {

// Whether control groups can be made here: this process runs as root and a hierarchy has the
// memory controller. Found once; the error says what is then left unbounded.
Result<void> ResourceGroupsAvailable();

class ResourceGroup {
 public:
  // One child's place in its group, from before it starts to after it has been reaped.
  class Member;
  // Room in a folder for a write of this process's own (RoomFor).
  class Room;

  // Room for this process itself to write `bytes` more into `folder`, a folder of the children
  // that `confinement` names, and to add `entries` to it, which its bounds hold as they hold
  // theirs: fails, saying which bound the write would pass, where the folder would then hold more
  // than `confinement.max_disk` or `confinement.max_files`, and where it holds more already. It is
  // counted as theirs is (leaving out what lies at `confinement.hidden`, with what the group's live
  // processes hold there by no name), and looked at anew for each write. The room is the caller's
  // while it keeps what this gives: another write of this process's own that asks for room in the
  // same folder waits for it, so that writes that each fit cannot pass the bound together. Where
  // `confinement` bounds no folder, there is room.
  static Result<Room> RoomFor(const Confinement& confinement, const os::Folder& folder,
                              uint64_t bytes, uint64_t entries);
  // What this process keeps for the children of a folder outside it, in bytes; asked with the
  // folder's room held.
  using Kept = std::function<Result<uint64_t>()>;
  // Room for this process to keep `bytes` more for those children outside their folders, beside
  // the bytes that it keeps for them so already, which `kept` tells: what it keeps counts against
  // `confinement.max_disk` with what `folder` holds, counted as RoomFor counts it. Both are counted
  // with the room held, so that what a caller stores before it lets the room go is counted for the
  // next. Fails, naming the bound by `setting` ("past `agent.max_disk` (256.0 MiB)"), with what
  // the folder holds, what is kept and what was asked, where they would pass it together, where
  // the folder cannot be counted whole, and with the error of `kept`. The room is the caller's as
  // RoomFor's is, and is the same room.
  static Result<Room> RoomToKeep(const Confinement& confinement, const os::Folder& folder,
                                 const Kept& kept, uint64_t bytes, std::string_view setting);

  // What lies at `path` is another's from now on, which no child that runs already was kept from
  // seeing: where it lies in a folder that a live group watches, the group leaves it out of what
  // it counts there, as it leaves out what its children were kept from seeing. For a folder that
  // is made where they may see it, for others than them.
  static void LeaveOut(const std::string& path);

  // The live group that `confinement.group` names, or one made now with its bounds. Where no
  // control group can be made, the group keeps only the bound of the folders.
  static Result<std::shared_ptr<ResourceGroup>> Of(const Confinement& confinement);

  ResourceGroup(const ResourceGroup&) = delete;
  ResourceGroup& operator=(const ResourceGroup&) = delete;
  ~ResourceGroup();

  // Admits a child that starts in the first of `folders` and may write the others too, each of
  // which is then watched, and bounded, while the child lives; fails, saying why, while one holds
  // more than the bound, or while the group's programs are too many for the child's launch to
  // start under the bound of their user's processes. What lies at `hidden` (the paths kept out of
  // the child's view, each as it is named and as the launch found its real path) is neither counted
  // nor looked into: it is not the child's to fill, and may be another project's.
  //
  // With `may_free`, a child is let in past the bound all the same, only to free the folder
  // (Member::freeing says so): it must be started so that no file it writes holds a byte, and
  // while no other child of the group runs there unbounded so, the watch holds the folder to the
  // least that it was seen to hold since (FreeingBounds) rather than to the bound, so that what
  // the child adds (folders, say) ends it.
  static Result<std::unique_ptr<Member>> Admit(
      std::shared_ptr<ResourceGroup> group, std::vector<std::shared_ptr<const os::Folder>> folders,
      const std::vector<std::string>& hidden = {}, bool may_free = false);

  // The files that list the group's members, one for each hierarchy: a child joins by writing its
  // own number there before it runs anything else. It is the child itself that joins, since a
  // thread of ours that joined for the start would, while there, count as one of the group's,
  // whose memory bound could then end this whole process.
  std::vector<std::string> MemberLists() const;

  // Ends every process in the group, frozen first where it can be.
  void EndAll();

  const std::string& label() const { return label_; }

 private:
  struct Hierarchy;
  class Watch;

  ResourceGroup(const Confinement& confinement, std::vector<std::string> folders,
                std::string freezer);
  uint64_t OomKills() const;
  // The control groups' folders of the live group that `confinement.group` names; none where no
  // such group lives, or where it keeps no control group.
  static std::vector<std::string> LiveFolders(const Confinement& confinement);
  // What the bound of the processes says, where the group's processes and threads leave no room
  // for a child's launch under it; nothing where it keeps no count of them. `exactly` counts
  // every one of the user's, those that have ended and left the group but are not yet reaped
  // among them, which costs a look at every process of this host.
  std::optional<std::string> AtProcessBound(bool exactly = false) const;
  std::set<std::string> LeftOut(const os::Folder& folder) const;
  // What the folder holds, but for what lies at `left_out`, with the bytes that the group's
  // processes hold open there by no name, which are left out where what it holds by name is past a
  // bound already; noted as what it was last seen to hold in that view. A
  // look that is asked to stop ends early and notes nothing; one that finds more entries than
  // the bound ends once past it.
  os::Holding Look(const os::Folder& folder, const std::set<std::string>& left_out,
                   const std::stop_token& stop = {}) const;
  // Whether `held`, what a look at the folder found, is past a bound of the group: the text that
  // says so ("the folder ... of ... holds ..., past its bound of ..."), to which the caller adds
  // what follows from it.
  std::optional<std::string> Past(const os::Folder& folder, const os::Holding& held) const;
  // Freezes the group's processes and waits up to `longest` for all of them to be frozen, which
  // each one is once it leaves the call of the system that it is in; whether they all were. Thaw
  // lets them go on, or die where they were killed meanwhile.
  bool Freeze(std::chrono::milliseconds longest) const;
  void Thaw() const;
  // The same, for a folder that only children let in to free it run in, which have seen it hold
  // `least` at the least: past what its bounds allow and more than that. A tree not counted whole
  // when they came in may stay so, and only what of it was counted is held to that.
  std::optional<std::string> PastFreeing(const os::Folder& folder, const os::Holding& held,
                                         const os::Holding& least, uint64_t floor) const;
  // What such a folder may hold: no more than its bounds allow, nor more entries than `least`, nor
  // more bytes than `least` or than `floor` with a thirty-second of the bound, which the last
  // writes of programs ended just before the children came in may still add (a write that was under
  // way goes to its end), and the folders that the children make take their blocks from. `floor` is
  // the least that any child let in to free the folder saw it hold since it last held less than its
  // bounds, so that the thirty-second is had once, not again by each such child in turn.
  os::Holding FreeingBounds(const os::Holding& least, uint64_t floor) const;
  // `held`, what a look found, as the least that children let in to free the folder have seen it
  // hold: a look that ended once past the bound of entries counted the bytes of a part of the tree
  // only, whichever part came first, so it tells nothing of the least bytes that the whole held,
  // which are then unknown (the most that a count can give). Were they taken as they are, a later
  // look whose first part holds more, after the children removed what came first, would find the
  // folder grown where it only shrank.
  os::Holding AsLeast(const os::Holding& held) const;
  // What a look of this group's that leaves out `left_out` is told apart from others by.
  std::string View(const std::set<std::string>& left_out) const;
  void Report(const std::string& text) const;

  const std::string name_;  // as `confinement.group` names it
  const std::string label_;
  const uint64_t max_memory_;
  const uint64_t max_disk_;
  const uint64_t max_files_;
  const std::string max_disk_setting_;
  const std::string max_files_setting_;
  // That of the processes of the group's user, Confinement::max_processes; 0 for none.
  const int max_processes_;
  const int user_;  // whose processes those are
  const std::function<void(const std::string&)> on_bound_;
  // The group's own folder in each hierarchy that keeps it; none where it keeps no control group.
  const std::vector<std::string> folders_;
  // The one of them that freezes the group; none where it cannot be frozen.
  const std::string freezer_;
  std::unique_ptr<Watch> watch_;
  // What the watch leaves out of each folder, as the last child admitted that may write there was
  // kept from seeing it: children that start in other folders may be kept from seeing less.
  mutable std::mutex left_out_mutex_;
  std::map<std::string, std::set<std::string>> left_out_;
  // The ends past the memory bound told to `on_bound` so far.
  mutable std::atomic<uint64_t> reported_oom_kills_ = 0;
  // Whether a child was ever let in. Until then no process has joined the group, which only the
  // launch of a child let in joins: it holds none, nor any file by no name, and none of its
  // processes was ever ended past its memory, which need not be read from its control group.
  std::atomic<bool> admitted_ = false;
};

class ResourceGroup::Room {
 public:
  explicit Room(std::shared_ptr<std::mutex> held = nullptr);

 private:
  std::shared_ptr<std::mutex> held_;
  std::unique_lock<std::mutex> lock_;  // After what it locks, so that it goes first.
};

class ResourceGroup::Member {
 public:
  // `freeing` as below, with what each of `folders` was seen to hold when the child was let in to
  // free them (none where it was let in as usual); `may_free` as Admit's.
  Member(std::shared_ptr<ResourceGroup> group,
         std::vector<std::shared_ptr<const os::Folder>> folders, std::string freeing = {},
         std::vector<os::Holding> held = {}, bool may_free = false);
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  ~Member();

  ResourceGroup& group() const { return *group_; }
  // Where the child was let in only to free a folder past its bound, the text that says so, for
  // its answer beside its own outcome; empty where it was let in as usual.
  const std::string& freeing() const { return freeing_; }
  // `outcome`, that of the child once reaped, told why where a bound of the group ended it. Tells
  // `on_bound` of an end past the memory bound in the child's time, whatever its outcome.
  Result<void> Explain(Result<void> outcome) const;
  // What the memory bound says, where a program of the group was ended past it in the child's
  // time: the child's own descendant, say, while the child went on. Tells `on_bound` once for
  // each end.
  std::optional<std::string> EndedPastMemory() const;
  // For a child let in only to free its folders: what it was let in for (`freeing`), and for each
  // folder that was past its bounds then, whether it is still past them now, looked at anew, so
  // that its answer tells whether commands run there as before. Empty for any other child.
  std::string Freed() const;
  // For a child that ended well, let in as usual: what a bound of its folders says, where it left
  // one past it, told to `on_bound` too, and nothing where it did not. A folder is counted once
  // more only where what the watch knows of it (its last count, and what its file system's use has
  // risen by since) may be past a bound: a last write just before the child's end, which the watch
  // had no time to see, is found so, and what starts there next is held as past it.
  std::optional<std::string> LeftPast() const;

 private:
  std::shared_ptr<ResourceGroup> group_;
  std::vector<std::shared_ptr<const os::Folder>> folders_;
  std::string freeing_;
  // Of `folders_`, for a child let in to free them, those that were past a bound then.
  std::vector<bool> were_past_;
  bool may_free_ = false;
  uint64_t oom_kills_ = 0;
  uint64_t ends_ = 0;
};

}  // namespace loom::confine
