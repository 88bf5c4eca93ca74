#include "base/http/nonce_store.h"

#include <utility>

#include "base/crypto/digest.h"

namespace loom::http {

bool NonceStore::Claim(std::string_view key, Time expiry) {
  std::string digest = crypto::Sha256(key);
  const std::lock_guard lock(mutex_);
  const Time now = clock_.Now();
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= now) {
    digests_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
  }
  if (expiry <= now || !digests_.insert(digest).second) return false;
  by_expiry_.emplace(expiry, std::move(digest));
  return true;
}

size_t NonceStore::size() const {
  const std::lock_guard lock(mutex_);
  return digests_.size();
}

}  // namespace loom::http
