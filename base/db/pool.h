// Opens connections on demand, lends them out and closes those that are dead, old or surplus.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/driver.h"
#include "base/db/options.h"

namespace loom::db {

// Thread-safe. Must outlive its leases.
class Pool {
  using Instant = std::chrono::steady_clock::time_point;

  struct Entry {
    std::unique_ptr<Connection> connection;
    Instant opened_at;
    Instant idle_since;
  };

 public:
  // The sole use of a connection, which goes back to the pool when this ends.
  class Lease {
   public:
    Lease(Pool& pool, Entry entry) : pool_(&pool), entry_(std::move(entry)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) = delete;
    ~Lease();

    Connection& connection() const { return *entry_.connection; }

   private:
    Pool* pool_;
    Entry entry_;
  };

  Pool(const Driver& driver, PoolOptions options);
  ~Pool();

  // Waits while the open limit is reached.
  Result<Lease> Acquire(const Context& ctx);

  // Closes the idle connections now and the others as they come back. Acquire fails from now on.
  void Close();

 private:
  // Takes an idle connection or, as an entry without one, the right to open one.
  Result<Entry> Reserve(const Context& ctx);
  void Release(Entry entry);
  bool Fit(const Entry& entry) const;
  void TrimUntilClosed();

  const Driver& driver_;
  const PoolOptions options_;

  std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable closing_;
  std::deque<Entry> idle_;  // Longest idle first.
  int lent_ = 0;
  bool closed_ = false;

  std::jthread trimmer_;
};

}  // namespace loom::db
