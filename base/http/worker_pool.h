#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/duration.h"

namespace loom::http {

// Runs every job at once: on an idle thread if there is one, else on a new thread, so that jobs
// that block never hold up others. The thread that came free last takes the next job, so that a
// lighter load leaves the surplus threads idle, and a thread retires after `idle_lifetime` without
// a job. Thread-safe.
class WorkerPool {
 public:
  explicit WorkerPool(Duration idle_lifetime = std::chrono::seconds(30))
      : idle_lifetime_(idle_lifetime) {}
  // Runs the jobs that were submitted and joins the threads.
  ~WorkerPool();

  // `job` must not throw.
  void Submit(std::move_only_function<void()> job);

 private:
  using Job = std::move_only_function<void()>;
  using Threads = std::list<std::jthread>;

  // A thread that waits for a job of its own.
  struct Idle {
    std::condition_variable woken;
    Job job;
  };

  void Grow(Job job);
  void Work(Threads::iterator self);
  // Gives the next job, or nothing when the thread is to retire.
  Job Next(std::unique_lock<std::mutex>& lock);

  const Duration idle_lifetime_;
  std::mutex mutex_;
  std::condition_variable thread_retired_;
  std::deque<Job> jobs_;     // Waiting for a thread that is starting or comes free.
  std::vector<Idle*> idle_;  // The thread that came free last is at the back.
  bool stopping_ = false;
  Threads running_;
  Threads retired_;  // Not joined yet.
};

}  // namespace loom::http
