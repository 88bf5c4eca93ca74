#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <queue>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/time.h"

namespace loom::http {

// Makes requests single-use. Keys expire in time order, so a claim's cost does not grow with the
// number held. A key is held as its SHA-256 digest in about 130 bytes, so that a replay window full
// of requests stays small. Thread-safe.
class NonceStore {
 public:
  explicit NonceStore(Clock& clock) : clock_(clock) {}

  // True for only the first claim of `key`. From `expiry` on every claim is refused, since an
  // earlier one may have been forgotten.
  bool Claim(std::string_view key, Time expiry);

  size_t size() const;

 private:
  using Digest = std::array<char, 32>;
  struct DigestHash {
    size_t operator()(const Digest& digest) const {
      size_t hash = 0;  // a digest is uniform already
      std::memcpy(&hash, digest.data(), sizeof hash);
      return hash;
    }
  };
  using Expiry = std::pair<Time, Digest>;
  struct LaterFirst {
    bool operator()(const Expiry& a, const Expiry& b) const { return a.first > b.first; }
  };

  Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_set<Digest, DigestHash> digests_;
  std::priority_queue<Expiry, std::vector<Expiry>, LaterFirst> by_expiry_;  // soonest on top
};

}  // namespace loom::http
