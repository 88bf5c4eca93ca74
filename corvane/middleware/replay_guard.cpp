#include "corvane/middleware/replay_guard.h"

#include "protocol/signature.h"

namespace loom::corvane::middleware {

ReplayGuard::ReplayGuard(Clock& clock, Duration window)
    : clock_(clock), window_(window), nonces_(clock, 2 * window) {}

bool ReplayGuard::InWindow(int64_t timestamp) const {
  return window_.Admits(timestamp, clock_.Now());
}

bool ReplayGuard::ClaimFirstUse(std::string_view realm, const http::Request& request,
                                int64_t timestamp) {
  if (request.method() == "GET") return true;
  // The signature covers neither the method nor the target, so neither is part of the key: a
  // signature is good once, wherever it is sent.
  const std::string key = fmt::format("{}{}:{}", realm, request.Header(protocol::kHeaderProjectID),
                                      request.Header(protocol::kHeaderSignature));
  return nonces_.Claim(key, window_.ExpiryOf(timestamp));
}

}  // namespace loom::corvane::middleware
