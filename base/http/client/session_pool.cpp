#include "base/http/client/session_pool.h"

#include <new>
#include <utility>

namespace loom::http {
namespace {

constexpr size_t kMaxIdleSessions = 64;

}  // namespace

SessionPool::SessionPool() {
  [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
}

Session SessionPool::Take() {
  const std::lock_guard lock(mutex_);
  if (idle_.empty()) {
    Session fresh(curl_multi_init());
    if (!fresh) throw std::bad_alloc();
    return fresh;
  }
  Session warmest = std::move(idle_.back());
  idle_.pop_back();
  return warmest;
}

void SessionPool::GiveBack(Session session) {
  const std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleSessions) idle_.push_back(std::move(session));
}

}  // namespace loom::http
