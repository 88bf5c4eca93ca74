/*
 * Remembers claimed keys until their expiries have passed, grouped into spans of time so that
 * whole groups can be dropped at once. `Claim` first forgets the spans that are over, then looks
 * for the key in those left, and only then stores it. `size_` follows the sum of the sets' sizes
 * under the same mutex.
 */
#include "base/http/nonce_store.h"

#include <algorithm>
#include <cstring>

#include "base/crypto/digest.h"
#include "base/crypto/random.h"

namespace loom::http {
namespace {

constexpr int64_t kSpansInHorizon = 32;

// Rounds down for negative times too: -1 by 10 gives -1, so seconds -1 and 1 fall in different
// spans.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

NonceStore::NonceStore(Clock& clock, Duration horizon)
    : clock_(clock),
      span_seconds_(std::max<int64_t>(1, horizon / 1s / kSpansInHorizon)),
      secret_(crypto::RandomBytes(32)) {}

uint64_t NonceStore::Fingerprint(std::string_view key) const {
  const std::string digest = crypto::HmacSha256(secret_, key);
  uint64_t fingerprint = 0;
  std::memcpy(&fingerprint, digest.data(), std::min(digest.size(), sizeof fingerprint));
  return fingerprint;
}

void NonceStore::Forget(Time now) {
  // Spans are in order of time, so the loop can stop at the first that is not over. Span 7 of ten
  // seconds covers 70 to 79 and goes at 80.
  while (!spans_.empty() && Time::FromUnix((spans_.begin()->first + 1) * span_seconds_) <= now) {
    size_ -= spans_.begin()->second.size();
    spans_.erase(spans_.begin());
  }
}

bool NonceStore::Claim(std::string_view key, Time expiry) {
  const uint64_t fingerprint = Fingerprint(key);
  const std::lock_guard lock(mutex_);
  const Time now = clock_.Now();
  Forget(now);
  if (expiry <= now) return false;
  for (const auto& [span, fingerprints] : spans_) {
    if (fingerprints.Contains(fingerprint)) return false;
  }
  const auto [entry, opened] = spans_.try_emplace(FloorDiv(expiry.Unix(), span_seconds_));
  if (opened) {
    // The span that took most claims so far takes few from now on.
    for (auto& [span, fingerprints] : spans_) fingerprints.Compact();
  }
  entry->second.Insert(fingerprint);
  ++size_;
  return true;
}

size_t NonceStore::size() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace loom::http
