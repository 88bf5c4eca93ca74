// How long the host's scheduler lets a thread run before another one that waits takes its place.
// A thread that wakes with a shorter turn than the running one takes its place at once; with the
// same, it waits for the running one's turn to end, which beside a busy program can take until
// the next tick of the clock, some milliseconds.
//
// Used by the engine's scheduling (scheduling.h) and by the launch helper of base/confine alike, so
// it lies here, in the seam that both use, and needs the C library alone.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace loom::os::turns {

// The turn that the engine and the steps of a confined launch ask for: the shortest that the
// scheduler takes, below its own of 0.75 ms or more.
constexpr uint64_t kShortTurnNanoseconds = 250'000;

// A thread's scheduling attributes as the system calls take them, which the C library does not
// wrap: the first version of the structure, which every kernel that has the calls reads.
struct SchedulingAttributes {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // the turn of an ordinary thread, in nanoseconds; 0 for the scheduler's own
  uint64_t deadline;
  uint64_t period;
};

// Gives thread `tid` (0: the calling one) a turn of `nanoseconds`, or the scheduler's own for 0,
// keeping its policy and niceness; one of neither ordinary policy is left as it is, and so is
// every thread where the scheduler keeps no such turn. Threads and children that it starts from
// then on take the same. Gives whether it was set.
inline bool SetTurn(long tid, uint64_t nanoseconds) {
  constexpr uint32_t kOther = 0;  // SCHED_OTHER
  constexpr uint32_t kBatch = 3;  // SCHED_BATCH
  SchedulingAttributes attributes{};
  if (syscall(SYS_sched_getattr, tid, &attributes, sizeof attributes, 0) != 0) return false;
  if (attributes.policy != kOther && attributes.policy != kBatch) return false;
  attributes.size = sizeof attributes;
  attributes.runtime = nanoseconds;
  return syscall(SYS_sched_setattr, tid, &attributes, 0) == 0;
}

// Has the children that process `pid` (0: the calling thread) starts from then on take the
// scheduler's own turn, policy and niceness (SCHED_FLAG_RESET_ON_FORK), while it keeps its own.
// Gives whether that was set.
inline bool ChildrenTakeTheSchedulersTurns(long pid) {
  constexpr uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK
  SchedulingAttributes attributes{};
  if (syscall(SYS_sched_getattr, pid, &attributes, sizeof attributes, 0) != 0) return false;
  attributes.size = sizeof attributes;
  attributes.flags |= kResetOnFork;
  return syscall(SYS_sched_setattr, pid, &attributes, 0) == 0;
}

// The same for every thread of this process that runs now.
inline void SetTurnOfEveryThread(uint64_t nanoseconds) {
  DIR* threads = opendir("/proc/self/task");
  if (threads == nullptr) {
    SetTurn(0, nanoseconds);
    return;
  }
  while (const dirent* entry = readdir(threads)) {
    if (entry->d_name[0] != '.') SetTurn(strtol(entry->d_name, nullptr, 10), nanoseconds);
  }
  closedir(threads);
}

}  // namespace loom::os::turns
