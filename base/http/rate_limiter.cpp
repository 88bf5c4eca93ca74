/*
 * Keeps the times of admitted requests in a queue per key and compares the queue's length with the
 * limit once expired times have left its front. Sweeps have no timer: they run inside `Allow`,
 * under its lock.
 */
#include "base/http/rate_limiter.h"

#include <chrono>

namespace loom::http {
namespace {

constexpr Duration kSweepInterval = std::chrono::minutes(10);

}  // namespace

RateLimiter::RateLimiter(Clock& clock, Duration window, int64_t limit)
    : clock_(clock), window_(window), limit_(limit), last_sweep_(clock.Now()) {}

bool RateLimiter::Allow(const std::string& key, int64_t limit) {
  const std::lock_guard lock(mutex_);
  const Time now = clock_.Now();
  if (now - last_sweep_ >= kSweepInterval) ForgetIdleKeys(now);

  // A refused new key still leaves an empty queue here until a sweep.
  std::deque<Time>& hits = hits_[key];
  while (!hits.empty() && hits.front() <= now - window_) hits.pop_front();
  if (std::ssize(hits) >= limit) return false;
  hits.push_back(now);
  return true;
}

size_t RateLimiter::TrackedKeys() const {
  const std::lock_guard lock(mutex_);
  return hits_.size();
}

// A key is kept while any of its hits can still count, so forgetting changes no decision.
void RateLimiter::ForgetIdleKeys(Time now) {
  last_sweep_ = now;
  // With a 60-second window, keys stay for ten minutes.
  const Time cutoff = now - std::max(window_, kSweepInterval);
  std::erase_if(hits_, [cutoff](const auto& entry) {
    return entry.second.empty() || entry.second.back() < cutoff;
  });
}

}  // namespace loom::http
