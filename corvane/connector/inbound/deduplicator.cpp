/*
 * Keeps a set for lookup and a queue for age in step under one mutex, so an id is in both or in
 * neither.
 */
#include "corvane/connector/inbound/deduplicator.h"

namespace loom::corvane::connector {

bool Deduplicator::Mark(const std::string& id) {
  const std::lock_guard lock(mutex_);
  if (!seen_.insert(id).second) return false;
  order_.push_back(id);
  if (order_.size() > kCapacity) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

void Deduplicator::Forget(const std::string& id) {
  const std::lock_guard lock(mutex_);
  // The queue is searched from end to end, so only for a known id.
  if (seen_.erase(id) > 0) std::erase(order_, id);
}

}  // namespace loom::corvane::connector
