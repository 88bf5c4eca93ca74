/*
 * Lends connections under a cap on how many are out at once. Acquire reserves a place by raising
 * lent_, then hands over a fit idle connection or opens a new one outside the lock. A lease ends
 * in Release, which lowers lent_ and keeps or drops the connection. A background thread trims
 * idle_, and mutex_ guards idle_, lent_ and closed_.
 */
#include "base/db/pool.h"

#include <algorithm>
#include <utility>

namespace loom::db {
namespace {

auto Now() { return std::chrono::steady_clock::now(); }

PoolOptions Normalized(PoolOptions options) {
  if (options.max_lifetime == Duration::zero()) options.max_lifetime = PoolOptions().max_lifetime;
  options.max_idle = std::max(options.max_idle, 0);
  return options;
}

}  // namespace

Pool::Lease::~Lease() {
  // A lease that was moved from holds no connection, so a place is given back once.
  if (entry_.connection) pool_->Release(std::move(entry_));
}

Pool::Pool(const Driver& driver, PoolOptions options)
    : driver_(driver), options_(Normalized(options)), trimmer_([this] { TrimUntilClosed(); }) {}

Pool::~Pool() { Close(); }

Result<Pool::Lease> Pool::Acquire(const Context& ctx) {
  Entry entry = TRY(Reserve(ctx));
  if (Fit(entry)) return Lease(*this, std::move(entry));

  entry.connection.reset();
  Result<std::unique_ptr<Connection>> opened = driver_.Connect(ctx);
  if (!opened) {
    // The empty entry gives back the place that Reserve counted; without this, each failed connect
    // would lower the limit for good.
    Release({});
    return opened.error();
  }
  return Lease(*this, {std::move(*opened), Now(), {}});
}

void Pool::Close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  idle_.clear();
  available_.notify_all();
  closing_.notify_all();
}

Result<Pool::Entry> Pool::Reserve(const Context& ctx) {
  // The callback takes the mutex so that its notice cannot fall between a waiter's check and its
  // sleep and be lost.
  const auto subscription = ctx.OnDone([this] {
    const std::lock_guard lock(mutex_);
    available_.notify_all();
  });
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] {
    return closed_ || ctx.Done() || options_.max_open <= 0 || lent_ < options_.max_open;
  });
  if (closed_) return Errorf("database is closed");
  if (const Result<void> live = ctx.Check(); !live) {
    available_.notify_one();  // The wake-up may have been meant to hand over a connection.
    return live.error();
  }

  ++lent_;
  if (idle_.empty()) return Entry();
  // The most recently used, so that the others fall quiet and can be trimmed.
  Entry entry = std::move(idle_.back());
  idle_.pop_back();
  return entry;
}

void Pool::Release(Entry entry) {
  // Done before locking, so that closing a connection does not hold up other callers.
  if (!Fit(entry)) entry.connection.reset();
  entry.idle_since = Now();

  const std::lock_guard lock(mutex_);
  --lent_;
  if (entry.connection && !closed_) idle_.push_back(std::move(entry));
  available_.notify_one();
}

bool Pool::Fit(const Entry& entry) const {
  const bool aged =
      options_.max_lifetime > Duration::zero() && Now() - entry.opened_at >= options_.max_lifetime;
  return entry.connection && !aged && entry.connection->Reusable();
}

void Pool::TrimUntilClosed() {
  std::unique_lock lock(mutex_);
  // Times out once per idle_grace to make a pass; Close ends the wait early, without which joining
  // trimmer_ would hang.
  while (!closing_.wait_for(lock, options_.idle_grace, [this] { return closed_; })) {
    std::erase_if(idle_, [this](const Entry& entry) { return !Fit(entry); });
    // With max_idle 5 and 8 idle, at most the 3 longest idle are closed.
    while (std::ssize(idle_) > options_.max_idle &&
           Now() - idle_.front().idle_since >= options_.idle_grace) {
      idle_.pop_front();
    }
  }
}

}  // namespace loom::db
