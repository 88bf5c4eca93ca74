#include "base/http/client/session_pool.h"

#include <new>
#include <utility>
#include <vector>

namespace loom::http {
namespace {

constexpr size_t kMaxIdleSessions = 64;

}  // namespace

SessionPool::SessionPool(Clock& clock, Duration idle_lifetime)
    : clock_(clock), idle_lifetime_(idle_lifetime) {
  [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
}

SessionPool::~SessionPool() {
  Subscription retirement;
  Subscription retired;
  const std::lock_guard lock(mutex_);
  closing_ = true;
  retirement = std::move(retirement_);
  retired = std::move(retired_);
  // The lock is released first: a retirement in progress finishes before these are destroyed.
}

Session SessionPool::Take() {
  const std::lock_guard lock(mutex_);
  if (idle_.empty()) {
    Session fresh(curl_multi_init());
    if (!fresh) throw std::bad_alloc();
    return fresh;
  }
  Session warmest = std::move(idle_.back().session);
  idle_.pop_back();
  return warmest;
}

void SessionPool::GiveBack(Session session) {
  Subscription replaced;  // Destroyed once the lock is released, since it may still be running.
  const std::lock_guard lock(mutex_);
  if (idle_.size() >= kMaxIdleSessions) return;
  const Time now = clock_.Now();
  idle_.push_back({std::move(session), now});
  if (!planned_) replaced = std::exchange(retirement_, Plan(now));
}

size_t SessionPool::idle() const {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

void SessionPool::Retire() {
  std::vector<Session> expired;  // Closed once the lock is released.
  const std::lock_guard lock(mutex_);
  planned_ = false;
  if (closing_) return;
  const Time now = clock_.Now();
  while (!idle_.empty() && now - idle_.front().since >= idle_lifetime_) {
    expired.push_back(std::move(idle_.front().session));
    idle_.pop_front();
  }
  // This retirement runs from `retirement_`, which must outlive the call: it is kept until the
  // next one runs, by when this one has finished.
  if (!idle_.empty()) retired_ = std::exchange(retirement_, Plan(now));
}

Subscription SessionPool::Plan(Time now) {
  planned_ = true;
  const Duration wait = idle_.front().since + idle_lifetime_ - now;
  return clock_.After(wait, [this] { Retire(); });
}

}  // namespace loom::http
