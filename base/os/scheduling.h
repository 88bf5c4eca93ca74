// How the engine's own threads share the CPU with the programs that it runs.
#pragma once

#include <chrono>
#include <memory>

namespace loom::os {

// Asks the host's scheduler for short turns for every thread of this process, and so for the
// threads and children that they start: each then runs as soon as it wakes, rather than after the
// turn of a busy program that runs where it wakes, which may last until the next tick of the
// clock. A confined child's own programs take the scheduler's turns again (the relay that starts
// them gives those back). Where the scheduler keeps no such turn, nothing changes.
void TakeShortTurns();

// Puts the calling thread ahead of every ordinary one, as the lowest of the real-time priorities:
// it then runs as soon as it wakes, however busy the host, rather than when a share of the CPU
// comes to it. Threads and children that it starts take the ordinary policy again. Such a thread
// must sleep between short spells of work, since no ordinary thread runs on its CPU while it does
// not. Gives whether it was put so: a process without the right to (root, or CAP_SYS_NICE) leaves
// it ordinary.
bool RunAheadOfOrdinaryThreads();

// A thread of this process, which any of its threads may put ahead of ordinary ones, as
// RunAheadOfOrdinaryThreads does, and give back how it was scheduled when this was made: for a
// thread whose work is at times to be done at once, however busy the host, and otherwise as
// others' is. Where the host keeps no such turn, or this process may not take it, nothing changes,
// and it has spent nothing.
class ThreadPace {
 public:
  // The calling thread, as it is scheduled now.
  ThreadPace();
  ThreadPace(const ThreadPace&) = delete;
  ThreadPace& operator=(const ThreadPace&) = delete;
  ~ThreadPace();

  void RunAhead() const;
  void RunAsBefore() const;
  // What the thread has spent on a CPU so far.
  std::chrono::nanoseconds Spent() const;

 private:
  struct Before;
  std::unique_ptr<Before> before_;
};

// A mutex whose holder, while a thread that runs ahead of ordinary ones waits for it, runs ahead
// as well until it lets go: the waiter then waits for the holder's work alone, and not also for
// the holder's share of a busy host's CPU. A mutex as any other, for a thread that does not run
// ahead.
class PriorityMutex {
 public:
  PriorityMutex();
  PriorityMutex(const PriorityMutex&) = delete;
  PriorityMutex& operator=(const PriorityMutex&) = delete;
  ~PriorityMutex();

  void lock();
  bool try_lock();
  void unlock();

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace loom::os
