#include "base/http/nonce_store.h"

#include <algorithm>
#include <string>

#include "base/crypto/digest.h"

namespace loom::http {

bool NonceStore::Claim(std::string_view key, Time expiry) {
  const std::string hashed = crypto::Sha256(key);
  Digest digest{};
  std::copy_n(hashed.begin(), std::min(hashed.size(), digest.size()), digest.begin());
  const std::lock_guard lock(mutex_);
  const Time now = clock_.Now();
  while (!by_expiry_.empty() && by_expiry_.top().first <= now) {
    digests_.erase(by_expiry_.top().second);
    by_expiry_.pop();
  }
  if (expiry <= now || !digests_.insert(digest).second) return false;
  by_expiry_.emplace(expiry, digest);
  return true;
}

size_t NonceStore::size() const {
  const std::lock_guard lock(mutex_);
  return digests_.size();
}

}  // namespace loom::http
