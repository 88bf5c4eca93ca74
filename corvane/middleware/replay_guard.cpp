#include "corvane/middleware/replay_guard.h"

#include "protocol/signature.h"

namespace loom::corvane::middleware {

ReplayGuard::ReplayGuard(Clock& clock, Duration window)
    : clock_(clock), window_(window), nonces_(clock, 2 * window) {}

bool ReplayGuard::InWindow(int64_t timestamp) const {
  return window_.Admits(timestamp, clock_.Now());
}

bool ReplayGuard::ClaimFirstUse(const http::Request& request, int64_t timestamp) {
  if (request.method() == "GET") return true;
  // Nothing but the signature is part of the key. It covers neither the method nor the target, and
  // a version 1 signature not the project either: the projects of a multi-project host that have no
  // secret of their own share the host's, which also signs its grant pushes, and a grant push does
  // not sign the project header it carries.
  return nonces_.Claim(request.Header(protocol::kHeaderSignature), window_.ExpiryOf(timestamp));
}

}  // namespace loom::corvane::middleware
