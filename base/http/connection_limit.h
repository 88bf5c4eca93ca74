#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/core/scope_exit.h"

namespace loom::http {

// Which cap a connection was refused at.
enum class ConnectionCap { kTotal, kPerKey };

// Counts the open connections of one kind, in all and per key (a client address, a user), and
// admits one more only while both counts are below their caps, so that the check and the count
// are one step. Thread-safe; it must outlive every ticket it hands out.
class ConnectionLimit {
 public:
  struct Caps {
    int64_t total = 0;    // 0 or less: none in all.
    int64_t per_key = 0;  // 0 or less: none per key.
  };

  explicit ConnectionLimit(Caps caps) : caps_(caps) {}

  // A ticket to keep for the connection's life, whose end gives its place back.
  std::expected<ScopeExit, ConnectionCap> Admit(const std::string& key);

  const Caps& caps() const { return caps_; }
  int64_t Open() const;
  int64_t Open(const std::string& key) const;

 private:
  void Release(const std::string& key);

  const Caps caps_;
  mutable std::mutex mutex_;
  int64_t total_ = 0;
  std::unordered_map<std::string, int64_t> per_key_;  // Keys with open connections only.
};

// `total`, or half the descriptors that this process may hold where that is less (one at the
// least), so that the connections it caps leave the other half to its requests, its database and
// its files; logs `warning`, a warning, where it cuts `total`.
int64_t WithinHalfTheDescriptors(int64_t total, std::string_view warning);

}  // namespace loom::http
