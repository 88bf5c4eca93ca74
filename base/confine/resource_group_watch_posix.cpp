#include "base/confine/resource_group_watch_posix.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/os/scheduling.h"

namespace loom::confine {

using namespace os;
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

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
constexpr milliseconds kLongestFreeze{2};
// The watch thread runs ahead of ordinary threads, from an alarm until the folder has been looked
// at and its programs ended or thawed, for no more of a CPU's time than this at once, and no more
// than this share of it over many alarms: a project cannot make it keep a CPU from others by
// raising alarms over and over in a folder whose look takes long, nor by growing it between looks.
constexpr milliseconds kLongestAhead{20};
constexpr int kShareAhead = 10;  // a tenth

}  // namespace

ResourceGroup::Watch::Watch(ResourceGroup& group)
    : group_(group),
      ahead_left_(kLongestAhead),
      paced_(steady_clock::now()),
      sentry_([this](const std::stop_token& stop) { Sentry(stop); }),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

ResourceGroup::Watch::~Watch() {
  // Both asked at once, so that the one who lets the group go waits for the two together.
  sentry_.request_stop();
  thread_.request_stop();
  sentry_.join();
  thread_.join();
  // Whatever stays in the group after its last child is not to stay frozen.
  if (alarmed_) group_.Thaw();
}

void ResourceGroup::Watch::Add(const std::shared_ptr<const Folder>& folder,
                               const std::optional<Holding>& freeing_from) {
  {
    const std::lock_guard lock(mutex_);
    Watched& watched = folders_[folder->path()];
    if (freeing_from) {
      const Holding seen = group_.AsLeast(*freeing_from);
      watched.least = watched.freeing == 0 ? seen : Least(watched.least, seen);
      watched.floor = FreeingFloors::Instance().Lower(folder->path(), seen.bytes);
      ++watched.freeing;
    }
    ++watched.count;
    watched.folder = folder;
    // Before the child runs: what it makes from its start on is told.
    if (!watched.names) {
      watched.names = NamesMade::Of(*folder);
      if (watched.names) watched.names_from = watched.names->Made();
    }
    watched.ended = false;
    added_ = true;
  }
  woken_.notify_one();
}

void ResourceGroup::Watch::Remove(const Folder& folder, bool freeing) {
  const std::lock_guard lock(mutex_);
  const auto found = folders_.find(folder.path());
  if (found == folders_.end()) return;
  if (freeing) --found->second.freeing;
  if (--found->second.count == 0) folders_.erase(found);
}

bool ResourceGroup::Watch::MayBePastNow(const Folder& folder) {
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

std::optional<std::string> ResourceGroup::Watch::Over(const Folder& folder,
                                                      const std::set<std::string>& left_out,
                                                      std::string_view what, Holding* seen) const {
  const Holding held = group_.Look(folder, left_out);
  const auto past = group_.Past(folder, held);
  if (seen != nullptr) *seen = held;
  if (!past) return std::nullopt;
  return fmt::format("{}: {}", *past, what);
}

Holding ResourceGroup::Watch::Least(const Holding& one, const Holding& other) {
  return {.bytes = std::min(one.bytes, other.bytes),
          .entries = std::min(one.entries, other.entries),
          .uncounted = one.uncounted.empty() || other.uncounted.empty() ? "" : one.uncounted};
}

void ResourceGroup::Watch::Sync() {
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

void ResourceGroup::Watch::Refresh(Tracked& tracked, const Watched& watched) {
  tracked.folder = watched.folder;
  tracked.ended = watched.ended;
  tracked.limit = watched.Limit();
  tracked.floor = watched.floor;
  if (!tracked.names && watched.names) {
    tracked.names = watched.names;
    tracked.names_seen = watched.names_from;
  }
}

void ResourceGroup::Watch::Know(const std::string& path, Tracked& tracked) const {
  tracked.last = InUseBy(*tracked.folder);
  const auto seen =
      LastSeen::Instance().WithUse(path, group_.View(group_.LeftOut(*tracked.folder)));
  if (seen && seen->second && tracked.last) {
    tracked.held = seen->first;
    tracked.risen = Rise(*seen->second, *tracked.last);
  }
}

void ResourceGroup::Watch::Sample(Tracked& tracked) {
  const auto now = InUseBy(*tracked.folder);
  // A name made takes a file of the file system's, but for a hard link: the more of the two.
  uint64_t named = 0;
  if (tracked.names) {
    const uint64_t made = tracked.names->Made();
    named = made - std::exchange(tracked.names_seen, made);
  }
  if (!now || !tracked.last) {
    // What rose meanwhile is not known: only the next look tells what it holds.
    tracked.held.reset();
    tracked.risen_in_look.reset();
  } else {
    InUse rise = Rise(*tracked.last, *now);
    rise.entries = std::max(rise.entries, named);
    AddTo(tracked.risen, rise);
    if (tracked.risen_in_look) AddTo(*tracked.risen_in_look, rise);
  }
  tracked.last = now;
}

bool ResourceGroup::Watch::MayBePast(const Tracked& tracked) const {
  if (tracked.ended || !tracked.held) return false;
  const Holding& held = *tracked.held;
  const Holding bounds = tracked.limit
                             ? group_.FreeingBounds(*tracked.limit, tracked.floor)
                             : Holding{.bytes = group_.max_disk_, .entries = group_.max_files_};
  return (group_.max_disk_ > 0 && held.bytes + tracked.risen.bytes > bounds.bytes) ||
         (group_.max_files_ > 0 && held.entries + tracked.risen.entries > bounds.entries);
}

void ResourceGroup::Watch::Pace(bool ahead) {
  if (watch_pace_ == nullptr) return;
  const auto now = steady_clock::now();
  ahead_left_ =
      std::min<std::chrono::nanoseconds>(kLongestAhead, ahead_left_ + (now - paced_) / kShareAhead);
  paced_ = now;
  if (ahead_) {
    // Only what it spends on a CPU: a thread ahead that sleeps keeps it from no one.
    const auto spent = watch_pace_->Spent();
    const auto since = spent - std::exchange(spent_ahead_, spent);
    if (since.count() > 0) ahead_left_ -= since;
  }
  ahead = ahead && ahead_left_.count() > 0;
  if (ahead == ahead_) return;
  ahead_ = ahead;
  if (ahead) {
    spent_ahead_ = watch_pace_->Spent();
    watch_pace_->RunAhead();
  } else {
    watch_pace_->RunAsBefore();
  }
}

void ResourceGroup::Watch::Sentry(const std::stop_token& stop) {
  RunAheadOfOrdinaryThreads();
  std::unique_lock lock(tracked_mutex_);
  // Asked to stop, a wait ends at once, giving whether what it waits for holds.
  while (!stop.stop_requested()) {
    if (!sentry_woken_.wait(lock, stop, [this] { return !tracked_.empty(); }) ||
        stop.stop_requested()) {
      continue;
    }
    // While an alarm is taken up, only the watch thread's time ahead is kept to its share.
    Pace(ahead_);
    bool past = false;
    for (auto& [path, tracked] : tracked_) {
      if (alarmed_) break;  // until the watch has looked again
      Sample(tracked);
      past = past || MayBePast(tracked);
    }
    if (past) {
      group_.Freeze(milliseconds(0));
      alarmed_ = true;
      // A look that goes on ends the sooner, and the alarm is taken up at once.
      Pace(true);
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

std::optional<Holding> ResourceGroup::Watch::LookAt(Tracked& tracked, const std::stop_token& stop,
                                                    bool yielding) {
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

void ResourceGroup::Watch::Judge(Tracked& tracked, const Holding& held) {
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
  const std::string text =
      fmt::format("{}: its programs were ended, and none starts there until it holds less", *past);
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

void ResourceGroup::Watch::Alarm(const std::stop_token& stop) {
  const bool frozen = group_.Freeze(kLongestFreeze);
  if (frozen) {
    // Nothing of the group's runs, so nothing writes on while the look waits for its share.
    const std::lock_guard lock(tracked_mutex_);
    Pace(false);
  }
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
    Pace(false);
    alarmed_ = false;
  }
  sentry_woken_.notify_one();
}

void ResourceGroup::Watch::Run(const std::stop_token& stop) {
  {
    const std::lock_guard lock(tracked_mutex_);
    watch_pace_ = std::make_unique<ThreadPace>();
  }
  // Ordinary but while an alarm is taken up: the sentry puts it ahead as it raises one.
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
    if (woken_.wait_until(lock, stop, next_look, [this] { return std::exchange(added_, false); })) {
      next_look = steady_clock::now();
    }
  }
}

void ResourceGroup::Watch::Freed(const Folder& folder, const Holding& held) {
  const std::lock_guard lock(mutex_);
  const auto found = folders_.find(folder.path());
  if (found != folders_.end() && found->second.freeing > 0) {
    const Holding seen = group_.AsLeast(held);
    found->second.least = Least(found->second.least, seen);
    found->second.floor = FreeingFloors::Instance().Lower(folder.path(), seen.bytes);
  }
}

}  // namespace loom::confine
