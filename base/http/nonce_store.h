#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/core/clock.h"
#include "base/core/time.h"

namespace loom::http {

// Makes requests single-use. Keys expire in time order, so a claim's cost does not grow with the
// number held. Thread-safe.
class NonceStore {
 public:
  explicit NonceStore(Clock& clock) : clock_(clock) {}

  // True for only the first claim of `key`. From `expiry` on every claim is refused, since an
  // earlier one may have been forgotten.
  bool Claim(std::string_view key, Time expiry);

  size_t size() const;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_set<std::string> digests_;
  std::multimap<Time, std::string> by_expiry_;
};

}  // namespace loom::http
