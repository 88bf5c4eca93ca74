// How a group's folders are watched while its children run. For resource_group_*_posix.cpp only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/confine/resource_group.h"
#include "base/confine/resource_group_posix.h"
#include "base/os/folder.h"
#include "base/os/scheduling.h"

namespace loom::confine {

// Looks at the folders that the group's children started in, while any of them runs, at a pace
// set by how near each is to its bound, the next at once after one that took long.
//
// Meanwhile a thread of its own, the sentry, reads every few milliseconds what the file system of
// each folder has in use, and the names made on it (NamesMade), ahead of the project's programs
// where this process may put it so: a hard link takes nothing of what a file system has in use.
// What the folder holds can have grown since a look began by no more than that has risen since, so
// the bytes and entries that the look saw and that rise bound what the folder holds now, however
// long the look took. Where that passes a bound, the group is frozen at once, so that nothing of
// its own is written, and the folder is looked at again: past the bound, its children are ended;
// below it, they are thawed and go on. Only rises are added up, never a fall, which may be
// another's freeing while the project writes. What others write on the same file system rises too,
// and brings no more than an extra look near the bound; what they free in the same few milliseconds
// as the project writes can hide those writes until the next look.
class ResourceGroup::Watch {
 public:
  explicit Watch(ResourceGroup& group);
  ~Watch();

  // `freeing_from`, for a child let in only to free the folder, what it was seen to hold then.
  void Add(const std::shared_ptr<const os::Folder>& folder,
           const std::optional<os::Holding>& freeing_from);
  void Remove(const os::Folder& folder, bool freeing);

  uint64_t ends() const { return ends_.load(); }
  std::string last_end() const {
    const std::lock_guard lock(mutex_);
    return last_end_;
  }

  // Whether what the watch knows of the folder now may be past a bound: what its last look saw,
  // with what the folder's file system has risen by since, read once more now; or whether its
  // children were ended for it. Where nothing is known of it, it may be.
  bool MayBePastNow(const os::Folder& folder);

  // Whether the folder holds more than the bound, and the text that says so; `held`, where given,
  // is told what it holds.
  std::optional<std::string> Over(const os::Folder& folder, const std::set<std::string>& left_out,
                                  std::string_view what, os::Holding* seen = nullptr) const;

 private:
  struct Watched {
    std::shared_ptr<const os::Folder> folder;
    int count = 0;
    // Of `count`, those let in only to free it; while they are all of them, the folder is held to
    // the least that it was seen to hold since the first of them came, where that is more than
    // the bound.
    int freeing = 0;
    os::Holding least;
    uint64_t floor = 0;  // as FreeingFloors keeps it
    bool ended = false;  // its children ended for it, and no child admitted since
    // The names made on its file system, and how many had been made as its first child was
    // admitted, before that child ran.
    std::shared_ptr<NamesMade> names;
    uint64_t names_from = 0;

    // What the folder is held to, where that is not the group's bounds.
    std::optional<os::Holding> Limit() const {
      return freeing > 0 && freeing == count ? std::optional(least) : std::nullopt;
    }
  };

  // The least of each; a folder counted whole once is to stay so.
  static os::Holding Least(const os::Holding& one, const os::Holding& other);

  // What the watch knows of a folder that it watches.
  struct Tracked {
    std::shared_ptr<const os::Folder> folder;
    bool ended = false;
    std::optional<os::Holding> limit;  // as Watched::Limit
    uint64_t floor = 0;
    std::shared_ptr<NamesMade> names;  // as Watched::names
    uint64_t names_seen = 0;           // of them, when last read
    // What the last look saw, and how much its file system's use has risen since that look began;
    // none where that is not known.
    std::optional<os::Holding> held;
    InUse risen;
    // Since the look at it that goes on now began.
    std::optional<InUse> risen_in_look;
    // What its file system had in use when last read.
    std::optional<InUse> last;
  };

  // Takes in the folders added and removed since.
  void Sync();

  // What the folder's children and those let in to free it ask of the watch now.
  static void Refresh(Tracked& tracked, const Watched& watched);

  // For a folder just taken in: where a look of the same view saw it just now (the one that
  // admitted its child), the rise since bounds it at once.
  void Know(const std::string& path, Tracked& tracked) const;

  // Under `tracked_mutex_`.
  static void Sample(Tracked& tracked);
  bool MayBePast(const Tracked& tracked) const;

  // Under `tracked_mutex_`: puts the watch thread ahead of ordinary threads, or gives it back its
  // own policy, also where it is ahead and has spent its share of a CPU so, and keeps count of it.
  void Pace(bool ahead);

  // Reads the file systems' use at its pace, and freezes the group as soon as a folder may have
  // passed its bound, until the watch has looked again. It runs ahead of the project's programs
  // where it may, since they can keep every CPU busy, and a reading that comes late lets them write
  // on past the bound until it comes: it sleeps between any two readings, whatever they found, so
  // that it never takes a CPU from them for longer than a reading and a freeze take.
  void Sentry(const std::stop_token& stop);

  // What the folder holds; none where the look was stopped, or given up where `yielding` and a
  // folder may be past its bound.
  std::optional<os::Holding> LookAt(Tracked& tracked, const std::stop_token& stop, bool yielding);

  // Ends the folder's children where it holds more than a bound.
  void Judge(Tracked& tracked, const os::Holding& held);

  // Looks again, frozen, at each folder that may be past its bound, and lets the group go on. The
  // sentry has put this thread ahead of the project's programs as it froze the group: a process in
  // the midst of a long write is frozen only once the call returns, and writes on until it is
  // ended, so the look and the end are not to wait for a share of a busy host's CPU. Where the
  // whole group froze, nothing of it writes on, and the look waits for its share as others do; so
  // does a look that goes on past the thread's share of time ahead.
  void Alarm(const std::stop_token& stop);

  void Run(const std::stop_token& stop);

  // What children that only free the folder have made of it so far: they may make it no fuller.
  void Freed(const os::Folder& folder, const os::Holding& held);

  ResourceGroup& group_;
  mutable std::mutex mutex_;
  std::condition_variable_any woken_;
  std::map<std::string, Watched> folders_;
  bool added_ = false;  // or the sentry's alarm raised
  std::atomic<uint64_t> ends_ = 0;
  std::string last_end_;
  // Their structure is the watch thread's own; what each holds is also the sentry's to change.
  // The sentry waits for it only as long as its holder's work takes (PriorityMutex).
  os::PriorityMutex tracked_mutex_;
  std::condition_variable_any sentry_woken_;
  std::map<std::string, Tracked> tracked_;
  // Raised by the sentry, which froze the group, until the watch has looked again.
  std::atomic<bool> alarmed_ = false;
  // The look that goes on now, where it is to be given up for one while frozen.
  std::stop_source* yielding_look_ = nullptr;
  // The watch thread's, which the sentry puts ahead of ordinary threads as it raises its alarm.
  std::unique_ptr<os::ThreadPace> watch_pace_;
  // Whether it is ahead now, and what it may spend of a CPU so from when this was last counted,
  // when it had spent `spent_ahead_` in all: it gains a share of the time that passes, up to the
  // longest spell.
  bool ahead_ = false;
  std::chrono::nanoseconds ahead_left_;
  std::chrono::steady_clock::time_point paced_;
  std::chrono::nanoseconds spent_ahead_{};
  // Last, so that they stop before what they use goes.
  std::jthread sentry_;
  std::jthread thread_;
};

}  // namespace loom::confine
