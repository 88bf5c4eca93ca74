#include "base/http/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/log/log.h"

namespace loom::http {

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Idle* idle : idle_) idle->woken.notify_one();
  thread_retired_.wait(lock, [this] { return running_.empty(); });
}

void WorkerPool::Submit(Job job) {
  std::unique_lock lock(mutex_);
  if (idle_.empty()) return Grow(std::move(job));
  Idle* const idle = idle_.back();
  idle_.pop_back();
  idle->job = std::move(job);
  idle->woken.notify_one();
}

void WorkerPool::Grow(Job job) {
  // Queued first, so that a thread that cannot be started loses nothing: the job then waits for
  // the next thread that comes free.
  jobs_.push_back(std::move(job));
  const auto slot = running_.emplace(running_.end());
  try {
    *slot = std::jthread([this, slot] { Work(slot); });
  } catch (const std::system_error& error) {
    running_.erase(slot);
    log::Warn("http: cannot start another worker", {{"error", error.what()}});
  }
}

void WorkerPool::Work(Threads::iterator self) {
  Threads predecessors;  // Joined once the lock is released.
  std::unique_lock lock(mutex_);
  while (Job job = Next(lock)) {
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  predecessors.swap(retired_);
  retired_.splice(retired_.end(), running_, self);
  thread_retired_.notify_all();
}

WorkerPool::Job WorkerPool::Next(std::unique_lock<std::mutex>& lock) {
  if (!jobs_.empty()) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }
  if (stopping_) return nullptr;
  Idle idle;
  idle_.push_back(&idle);
  idle.woken.wait_for(lock, idle_lifetime_, [&] { return stopping_ || idle.job != nullptr; });
  if (!idle.job) std::erase(idle_, &idle);  // A job handed over meanwhile is taken off already.
  return std::move(idle.job);
}

}  // namespace loom::http
