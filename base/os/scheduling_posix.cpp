/*
 * Moves threads between ordinary and real-time scheduling by raw system calls, and builds a mutex
 * whose holder inherits a waiter's priority. A ThreadPace records the thread's id, CPU clock and
 * scheduling attributes when it is made, and its later calls work from that record alone, so they
 * may come from another thread. If the record cannot be completed it is dropped, and those calls
 * then do nothing or give zero.
 */
#include "base/os/scheduling.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "base/os/turns.h"

namespace loom::os {

void TakeShortTurns() { turns::SetTurnOfEveryThread(turns::kShortTurnNanoseconds); }

namespace {

// A `tid` of 0 means the calling thread. Without the reset flag, threads and children that it
// starts would be real-time too.
bool RunAhead(long tid) {
  constexpr uint32_t kFifo = 1;            // SCHED_FIFO
  constexpr uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK
  constexpr uint32_t kLowestPriority = 1;
  turns::SchedulingAttributes attributes{};
  attributes.size = sizeof attributes;
  attributes.policy = kFifo;
  attributes.flags = kResetOnFork;
  attributes.priority = kLowestPriority;
  return syscall(SYS_sched_setattr, tid, &attributes, 0) == 0;
}

}  // namespace

bool RunAheadOfOrdinaryThreads() { return RunAhead(0); }

struct ThreadPace::Before {
  long tid = 0;
  clockid_t clock{};
  turns::SchedulingAttributes attributes{};
};

ThreadPace::ThreadPace() : before_(std::make_unique<Before>()) {
  // The kernel's number for the thread, which sched_setattr takes, not its pthread_t.
  before_->tid = syscall(SYS_gettid);
  // Without its clock, what it spends ahead could not be kept to a share.
  if (syscall(SYS_sched_getattr, 0, &before_->attributes, sizeof before_->attributes, 0) != 0 ||
      pthread_getcpuclockid(pthread_self(), &before_->clock) != 0) {
    before_.reset();
  }
}

ThreadPace::~ThreadPace() = default;

void ThreadPace::RunAhead() const {
  if (before_) loom::os::RunAhead(before_->tid);
}

void ThreadPace::RunAsBefore() const {
  if (!before_) return;
  turns::SchedulingAttributes attributes = before_->attributes;
  attributes.size = sizeof attributes;
  syscall(SYS_sched_setattr, before_->tid, &attributes, 0);
}

std::chrono::nanoseconds ThreadPace::Spent() const {
  timespec spent{};
  if (!before_ || clock_gettime(before_->clock, &spent) != 0) return {};
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

struct PriorityMutex::Held {
  pthread_mutex_t mutex;
};

PriorityMutex::PriorityMutex() : held_(std::make_unique<Held>()) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Where the C library or the kernel lacks it, an ordinary mutex.
  if (pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) != 0 ||
      pthread_mutex_init(&held_->mutex, &attributes) != 0) {
    // `attributes` may still ask for inheritance when it was the init that failed, so that is
    // undone before the second try.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
    if (pthread_mutex_init(&held_->mutex, &attributes) != 0) std::abort();
  }
  pthread_mutexattr_destroy(&attributes);
}

PriorityMutex::~PriorityMutex() { pthread_mutex_destroy(&held_->mutex); }

void PriorityMutex::lock() {
  // The signature has no way to report a failure, and returning would let the caller go on without
  // the mutex.
  if (pthread_mutex_lock(&held_->mutex) != 0) std::abort();
}

bool PriorityMutex::try_lock() { return pthread_mutex_trylock(&held_->mutex) == 0; }

void PriorityMutex::unlock() { pthread_mutex_unlock(&held_->mutex); }

}  // namespace loom::os
