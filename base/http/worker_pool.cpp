#include "base/http/worker_pool.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "base/log/log.h"

namespace loom::http {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(30);

}  // namespace

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  job_ready_.notify_all();
  thread_retired_.wait(lock, [this] { return running_.empty(); });
}

void WorkerPool::Submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_) Grow();
  lock.unlock();
  job_ready_.notify_one();
}

void WorkerPool::Grow() {
  const auto slot = running_.emplace(running_.end());
  try {
    *slot = std::jthread([this, slot] { Work(slot); });
    ++idle_;
  } catch (const std::system_error& error) {
    // The job stays queued for the next thread that comes free.
    running_.erase(slot);
    log::Warn("http: cannot start another worker", {{"error", error.what()}});
  }
}

void WorkerPool::Work(Threads::iterator self) {
  Threads predecessors;  // Joined once the lock is released.
  std::unique_lock lock(mutex_);
  while (true) {
    job_ready_.wait_for(lock, kIdleLifetime, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    ++idle_;
  }
  predecessors.swap(retired_);
  retired_.splice(retired_.end(), running_, self);
  thread_retired_.notify_all();
}

}  // namespace loom::http
