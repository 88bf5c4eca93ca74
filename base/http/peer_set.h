#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/core/time.h"

namespace loom::http {

class PeerSet;

enum class StopMode {
  kDrain,  // End once the request in progress has its answer.
  kCut,    // End now.
};

// An HTTP or WebSocket connection. It is kept alive by its own pending work and leaves its set
// when that is over.
class Peer {
 public:
  explicit Peer(PeerSet& set) : set_(set) {}
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  virtual ~Peer();

  // Thread-safe; does not wait.
  virtual void Stop(StopMode mode) = 0;

 private:
  PeerSet& set_;
};

// The live connections of one server. Thread-safe.
class PeerSet {
 public:
  void Add(const std::shared_ptr<Peer>& peer);
  // Stops the present members and all that are added later.
  void StopAll(StopMode mode);
  bool stopping() const;

  void WaitUntilEmpty();
  // False when members are left after `timeout`.
  bool WaitUntilEmpty(Duration timeout);

 private:
  friend class Peer;
  void Remove(const Peer* peer);

  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  std::unordered_map<const Peer*, std::weak_ptr<Peer>> peers_;
  std::optional<StopMode> stop_mode_;
};

}  // namespace loom::http
