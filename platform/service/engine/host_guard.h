#pragma once

#include <string>
#include <vector>

#include "base/core/result.h"

namespace loom::platform::service {

// Without surrounding blanks and one final dot.
std::string NormalizeHost(std::string_view host);
// The same, as a part of `host`.
std::string_view NormalizedHostView(std::string_view host);

// Engine addresses come from users and are then called by the platform. This keeps them away from
// internal and reserved networks, but for the operator's exceptions. Thread-safe.
class HostGuard {
 public:
  // Each entry is an exact "host:port".
  explicit HostGuard(std::vector<std::string> trusted) : trusted_(std::move(trusted)) {}

  // Judges an address as it was entered, without resolving it. Refusals have code 1001.
  Result<void> Validate(std::string_view host, int64_t port) const;
  // Judges the address that the name `host` turned out to have.
  Result<void> ValidateResolved(std::string_view host, std::string_view ip, int64_t port) const;

  bool IsTrusted(std::string_view host, int64_t port) const;

 private:
  std::vector<std::string> trusted_;
};

}  // namespace loom::platform::service
