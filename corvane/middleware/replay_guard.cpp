#include "corvane/middleware/replay_guard.h"

#include "protocol/signature.h"

namespace loom::corvane::middleware {

ReplayGuard::ReplayGuard(Clock& clock, Duration window)
    : clock_(clock), window_seconds_(window / std::chrono::seconds(1)), nonces_(clock) {}

bool ReplayGuard::InWindow(int64_t timestamp) const {
  const int64_t seconds = protocol::NormalizeReplayTimestampSec(timestamp);
  const int64_t now = NowSeconds();
  return seconds >= now - window_seconds_ && seconds <= now + window_seconds_;
}

bool ReplayGuard::ClaimFirstUse(std::string_view realm, const http::Request& request,
                                int64_t timestamp) {
  if (request.method() == "GET") return true;
  const std::string key =
      fmt::format("{}{}:{}:{}:{}", realm, request.Header(protocol::kHeaderProjectID),
                  request.method(), request.target(), request.Header(protocol::kHeaderSignature));
  const int64_t last_valid_second =
      protocol::NormalizeReplayTimestampSec(timestamp) + window_seconds_;
  return nonces_.Claim(key, Time::FromUnix(last_valid_second + 1));
}

}  // namespace loom::corvane::middleware
