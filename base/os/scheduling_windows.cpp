/*
 * Leaves scheduling as the host has it: the requests do nothing or report false, and PriorityMutex
 * is a plain std::mutex.
 */
#include "base/os/scheduling.h"

#include <mutex>

namespace loom::os {

// Confined children exist only on POSIX hosts.
void TakeShortTurns() {}

bool RunAheadOfOrdinaryThreads() { return false; }

// Not created here, so `before_` stays null; defined because the unique_ptr's destructor needs a
// complete type.
struct ThreadPace::Before {};
ThreadPace::ThreadPace() = default;
ThreadPace::~ThreadPace() = default;
void ThreadPace::RunAhead() const {}
void ThreadPace::RunAsBefore() const {}
std::chrono::nanoseconds ThreadPace::Spent() const { return {}; }

struct PriorityMutex::Held {
  std::mutex mutex;
};

PriorityMutex::PriorityMutex() : held_(std::make_unique<Held>()) {}
PriorityMutex::~PriorityMutex() = default;
void PriorityMutex::lock() { held_->mutex.lock(); }
bool PriorityMutex::try_lock() { return held_->mutex.try_lock(); }
void PriorityMutex::unlock() { held_->mutex.unlock(); }

}  // namespace loom::os
