/*
 * Tracks peers by weak pointer, so the set keeps none alive: a peer's destructor erases its entry,
 * and the erasure that empties the set wakes the waiters.
 */
#include "base/http/peer_set.h"

#include <vector>

namespace loom::http {

Peer::~Peer() { set_.Remove(this); }

void PeerSet::Add(const std::shared_ptr<Peer>& peer) {
  std::unique_lock lock(mutex_);
  peers_.emplace(peer.get(), peer);
  // Read under the lock that inserted the peer, so a concurrent StopAll either finds the peer or
  // is seen here.
  const auto stop_mode = stop_mode_;
  lock.unlock();
  if (stop_mode) peer->Stop(*stop_mode);
}

void PeerSet::Remove(const Peer* peer) {
  const std::lock_guard lock(mutex_);
  peers_.erase(peer);
  if (peers_.empty()) emptied_.notify_all();
}

void PeerSet::StopAll(StopMode mode) {
  std::vector<std::weak_ptr<Peer>> members;
  {
    const std::lock_guard lock(mutex_);
    stop_mode_ = mode;
    for (const auto& [address, peer] : peers_) members.push_back(peer);
  }
  // Done without the lock: dropping the last reference here runs ~Peer, whose Remove locks
  // `mutex_` again.
  for (const auto& member : members) {
    if (const auto peer = member.lock()) peer->Stop(mode);
  }
}

bool PeerSet::stopping() const {
  const std::lock_guard lock(mutex_);
  return stop_mode_.has_value();
}

void PeerSet::WaitUntilEmpty() {
  std::unique_lock lock(mutex_);
  emptied_.wait(lock, [this] { return peers_.empty(); });
}

bool PeerSet::WaitUntilEmpty(Duration timeout) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, timeout, [this] { return peers_.empty(); });
}

}  // namespace loom::http
