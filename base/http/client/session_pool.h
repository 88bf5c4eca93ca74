#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/core/clock.h"
#include "base/core/duration.h"
#include "base/core/time.h"

// Private to this package.
namespace loom::http {

struct CurlDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Drives one transfer at a time, and keeps the connections of earlier ones open.
using Session = std::unique_ptr<CURLM, CurlDeleter>;

// The idle sessions of one client. The session given back last is taken next, so that a lighter
// load leaves the surplus ones idle, and a session that stays idle for `idle_lifetime` is closed
// with its connections, on the clock's thread. Thread-safe; `clock` must outlive the pool.
class SessionPool {
 public:
  explicit SessionPool(Clock& clock = SystemClock(), Duration idle_lifetime = 30s);
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;
  ~SessionPool();

  Session Take();
  void GiveBack(Session session);

  size_t idle() const;

 private:
  struct Idle {
    Session session;
    Time since;
  };

  // Closes the sessions that have idled for their lifetime, and waits for the next one to.
  void Retire();
  // Calls Retire once the session that has idled longest has idled for its lifetime.
  Subscription Plan(Time now);

  Clock& clock_;
  const Duration idle_lifetime_;

  mutable std::mutex mutex_;
  std::deque<Idle> idle_;  // The one given back last is at the back.
  bool planned_ = false;   // Whether `retirement_` is still to run.
  bool closing_ = false;
  Subscription retirement_;
  Subscription retired_;  // The retirement that planned `retirement_`; it may still be running.
};

}  // namespace loom::http
