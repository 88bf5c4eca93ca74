/*
 * Keeps a sliding window of arrival times per key, pruned at each arrival under one lock.
 */
#include "corvane/connector/rate_window.h"

namespace loom::corvane::connector {
namespace {

constexpr Duration kWindow = 1s;
constexpr Duration kIdleKeyLifetime = 60s;

}  // namespace

size_t RateWindow::Arrivals(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const Time now = clock_.Now();
  std::erase_if(hits_, [&](const auto& hit) { return hit.second.back() < now - kIdleKeyLifetime; });

  std::deque<Time>& times = hits_[key];
  while (!times.empty() && times.front() <= now - kWindow) times.pop_front();
  // Keeps the deque non-empty, which back() above relies on. Arrivals at 0 s, 0.4 s and 1 s give
  // 0, 1 and 1.
  times.push_back(now);
  return times.size() - 1;
}

}  // namespace loom::corvane::connector
