#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/core/scope_exit.h"

namespace loom::http {

// A connection that is waiting for a whole request, as `OpenConnections` sees it.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Ends the connection if it is still in the wait `wait`, which has already been taken off the
  // list. Thread-safe; does not wait.
  virtual void Evict(uint64_t wait) = 0;
};

// Counts the open connections of one server and those among them that are waiting for a whole
// request: new ones, ones partway through a request's head or small body, and ones kept alive
// between requests. Each kind is bounded. Where a bound is reached, the connection that has waited
// longest is dropped to make room, so that however many connections a client opens and leaves
// silent, one that sends its request at once is served. Connections whose handlers wait for their
// bodies are not bounded as waiting ones, but where all are at their bound and none waits, the one
// whose body came least lately is dropped, so that bodies trickled in do not keep out new
// connections. Only where every place is taken by connections that have sent whole requests
// (running handlers, WebSockets) is a new one refused. Thread-safe; it must outlive every ticket
// that it hands out.
class OpenConnections {
 public:
  struct Caps {
    int64_t total = 0;    // 0 or less: none in all.
    int64_t waiting = 0;  // 0 or less: none waiting.
  };

  // A place among the open connections, to be kept while the socket is open; its end gives it
  // back. None when no place can be freed.
  using Place = ScopeExit;

  struct Wait {
    uint64_t id = 0;
    ScopeExit ticket;  // Ends the wait, unless the wait was ended by eviction.
  };

  explicit OpenConnections(Caps caps) : caps_(caps) {}

  // To be called before the connection's socket is served. At the bound of all connections this
  // evicts the one that has waited longest or, where none waits, the one whose body came least
  // lately.
  std::optional<Place> Admit();

  // Puts `waiter` at the end of the waiting list. At the bound of waiting connections this first
  // evicts the one that has waited longest.
  Wait StartWaiting(std::weak_ptr<Waiter> waiter);

  // Puts `waiter`, whose handler waits for the rest of its body, at the end of the list of those
  // receiving bodies; to be called again, with the wait before ended, as each piece comes.
  Wait StartReceiving(std::weak_ptr<Waiter> waiter);

  const Caps& caps() const { return caps_; }
  int64_t Open() const;
  int64_t Waiting() const;

 private:
  struct Victim {
    uint64_t wait;
    std::weak_ptr<Waiter> waiter;
  };

  using Waits = std::map<uint64_t, std::weak_ptr<Waiter>>;  // By the order of arrival.

  // Takes the longest wait off `waits`; to be called under `mutex_`.
  static std::optional<Victim> TakeOldest(Waits& waits);
  static void Evict(std::optional<Victim> victim);
  // Puts `waiter` at the end of `waits`, first evicting the oldest there at `cap`, if above 0.
  Wait Enter(Waits& waits, int64_t cap, std::weak_ptr<Waiter> waiter);

  const Caps caps_;
  mutable std::mutex mutex_;
  int64_t total_ = 0;
  uint64_t next_wait_ = 1;
  Waits waiting_;
  Waits receiving_;
};

}  // namespace loom::http
