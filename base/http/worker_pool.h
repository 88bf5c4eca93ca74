#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace loom::http {

// Runs every job at once: on an idle thread if there is one, else on a new thread, so that jobs
// that block never hold up others. Threads retire after a quiet spell. Thread-safe.
class WorkerPool {
 public:
  WorkerPool() = default;
  // Runs the jobs that were submitted and joins the threads.
  ~WorkerPool();

  // `job` must not throw.
  void Submit(std::move_only_function<void()> job);

 private:
  using Threads = std::list<std::jthread>;

  void Grow();
  void Work(Threads::iterator self);

  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable thread_retired_;
  std::deque<std::move_only_function<void()>> jobs_;
  size_t idle_ = 0;
  bool stopping_ = false;
  Threads running_;
  Threads retired_;  // Not joined yet.
};

}  // namespace loom::http
