#pragma once

#include <cstdint>

#include "base/core/clock.h"
#include "base/http/nonce_store.h"
#include "base/http/request.h"
#include "protocol/replay_window.h"

namespace loom::corvane::middleware {

// Keeps a captured signed request from being used again. All signature checks share one.
// Timestamps are as received, in seconds or milliseconds. Thread-safe.
class ReplayGuard {
 public:
  ReplayGuard(Clock& clock, Duration window);

  int64_t NowSeconds() const { return clock_.Now().Unix(); }
  bool InWindow(int64_t timestamp) const;

  // Whether this is the first use of the request's signature, whose timestamp is in the window,
  // whatever the method, target, project header and check it comes with. A GET may repeat.
  bool ClaimFirstUse(const http::Request& request, int64_t timestamp);

 private:
  Clock& clock_;
  const protocol::ReplayWindow window_;
  http::NonceStore nonces_;
};

}  // namespace loom::corvane::middleware
