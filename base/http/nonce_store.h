#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/time.h"
#include "base/http/fingerprint_set.h"

namespace loom::http {

// Makes requests single-use. Thread-safe.
//
// A key is held as a 64-bit fingerprint, in about 8.5 bytes, among the keys whose expiries fall in
// the same span of time, a 32nd of `horizon`. A whole span is forgotten once its last expiry has
// passed, so a key may be held up to one span longer than asked. A claim looks the key up in each
// span that is held, so its cost grows with the horizon, not with the number of keys held.
//
// A shorter key than the whole key can only make a new key look like one held, never a held key
// look new, so it may refuse a genuine request but never lets a repeat through. The fingerprint is
// keyed with a secret drawn at start, so nobody outside can choose keys that collide or crowd, even
// by varying the parts of a key that a signature does not cover. A new key is then refused with a
// chance of the number held in 2^64: about 5 in 10^14 with a million held, less than once in 500
// years at a thousand requests a second.
class NonceStore {
 public:
  // `horizon`: how far ahead of the present expiries lie, mostly.
  NonceStore(Clock& clock, Duration horizon);

  // True for only the first claim of `key`. From `expiry` on every claim is refused, since an
  // earlier one may have been forgotten.
  bool Claim(std::string_view key, Time expiry);

  size_t size() const;

 private:
  uint64_t Fingerprint(std::string_view key) const;
  // Drops the spans whose expiries have all passed.
  void Forget(Time now);

  Clock& clock_;
  const int64_t span_seconds_;
  const std::string secret_;
  mutable std::mutex mutex_;
  std::map<int64_t, FingerprintSet> spans_;  // by the first second of the span over its length
  size_t size_ = 0;
};

}  // namespace loom::http
