/*
 * Keeps the count of open connections and two lists of waits, and evicts the oldest wait where a
 * bound is reached. Victims are chosen under the mutex but evicted after it is released, so that a
 * waiter may end its own ticket, which takes the mutex again, without a deadlock.
 */
#include "base/http/open_connections.h"

#include <utility>

namespace loom::http {

std::optional<OpenConnections::Place> OpenConnections::Admit() {
  std::optional<Victim> victim;
  {
    const std::lock_guard lock(mutex_);
    if (caps_.total > 0 && total_ >= caps_.total) {
      // The victim's own place comes back once its socket has closed, shortly.
      victim = TakeOldest(waiting_);
      if (!victim) victim = TakeOldest(receiving_);
      if (!victim) return std::nullopt;
    }
    // The victim is still counted, so at a bound of 100 the total stands at 101 until its place
    // ends.
    ++total_;
  }
  Evict(std::move(victim));
  return Place([this] {
    const std::lock_guard lock(mutex_);
    --total_;
  });
}

OpenConnections::Wait OpenConnections::StartWaiting(std::weak_ptr<Waiter> waiter) {
  return Enter(waiting_, caps_.waiting, std::move(waiter));
}

OpenConnections::Wait OpenConnections::StartReceiving(std::weak_ptr<Waiter> waiter) {
  return Enter(receiving_, 0, std::move(waiter));
}

OpenConnections::Wait OpenConnections::Enter(Waits& waits, int64_t cap,
                                             std::weak_ptr<Waiter> waiter) {
  std::optional<Victim> victim;
  uint64_t id = 0;
  {
    const std::lock_guard lock(mutex_);
    if (cap > 0 && std::ssize(waits) >= cap) victim = TakeOldest(waits);
    id = next_wait_++;
    waits.emplace(id, std::move(waiter));
  }
  Evict(std::move(victim));
  return {.id = id, .ticket = ScopeExit([this, &waits, id] {
                      const std::lock_guard lock(mutex_);
                      // Does nothing after an eviction; ids are not reused, so no other wait can
                      // be hit.
                      waits.erase(id);
                    })};
}

int64_t OpenConnections::Open() const {
  const std::lock_guard lock(mutex_);
  return total_;
}

int64_t OpenConnections::Waiting() const {
  const std::lock_guard lock(mutex_);
  return std::ssize(waiting_);
}

std::optional<OpenConnections::Victim> OpenConnections::TakeOldest(Waits& waits) {
  if (waits.empty()) return std::nullopt;
  // Ids only grow, so the first entry is the oldest.
  auto oldest = waits.extract(waits.begin());
  return Victim{.wait = oldest.key(), .waiter = std::move(oldest.mapped())};
}

void OpenConnections::Evict(std::optional<Victim> victim) {
  if (!victim) return;
  // A waiter that no longer exists needs no eviction.
  if (const auto waiter = victim->waiter.lock()) waiter->Evict(victim->wait);
}

}  // namespace loom::http
