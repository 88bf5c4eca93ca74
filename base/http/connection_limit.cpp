/*
 * Keeps both counts under one mutex: Admit raises them and returns a ticket whose end runs
 * Release, which lowers them again. WithinHalfTheDescriptors keeps no state and only works out a
 * total.
 */
#include "base/http/connection_limit.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/os/descriptor_limit.h"

namespace loom::http {

std::expected<ScopeExit, ConnectionCap> ConnectionLimit::Admit(const std::string& key) {
  const std::lock_guard lock(mutex_);
  // The total is checked first, so a caller over both caps is told kTotal.
  if (caps_.total > 0 && total_ >= caps_.total) return std::unexpected(ConnectionCap::kTotal);
  auto found = per_key_.find(key);
  if (caps_.per_key > 0 && found != per_key_.end() && found->second >= caps_.per_key) {
    return std::unexpected(ConnectionCap::kPerKey);
  }
  // A new key gets its entry only once both checks have passed, so refusals don't grow the map.
  if (found == per_key_.end()) found = per_key_.emplace(key, 0).first;
  ++found->second;
  ++total_;
  // The ticket holds its own copy of `key`, since the caller's string may be gone by then.
  return ScopeExit([this, key] { Release(key); });
}

int64_t ConnectionLimit::Open() const {
  const std::lock_guard lock(mutex_);
  return total_;
}

int64_t ConnectionLimit::Open(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const auto found = per_key_.find(key);
  return found == per_key_.end() ? 0 : found->second;
}

void ConnectionLimit::Release(const std::string& key) {
  const std::lock_guard lock(mutex_);
  --total_;
  // Dropping a key at zero keeps the map to the keys now connected.
  if (const auto found = per_key_.find(key); found != per_key_.end() && --found->second <= 0) {
    per_key_.erase(found);
  }
}

int64_t WithinHalfTheDescriptors(int64_t total, std::string_view warning) {
  const auto descriptors = os::DescriptorLimit();
  if (!descriptors || total <= *descriptors / 2) return total;
  // With one descriptor, half is 0, which a ConnectionLimit would read as no cap, hence the floor
  // of 1.
  const int64_t cap = std::max<int64_t>(*descriptors / 2, 1);
  log::Warn(warning, {{"max_conns", total}, {"descriptors", *descriptors}, {"cap", cap}});
  return cap;
}

}  // namespace loom::http
