/*
 * Reads the soft limit on open descriptors, which is the one the kernel enforces, and raises it as
 * far as the hard limit.
 */
#include "base/os/descriptor_limit.h"

#include <sys/resource.h>

#include "base/os/system_error.h"

namespace loom::os {
namespace {

// RLIM_INFINITY is a marker and not a count, so it becomes an empty optional.
std::optional<int64_t> Bound(rlim_t value) {
  if (value == RLIM_INFINITY) return {};
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<int64_t> DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  return Bound(limit.rlim_cur);
}

DescriptorLimits RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    // Both limits stay empty here, so only `raised` tells this failure from a system without a
    // bound.
    return {.raised = LastSystemError("read the descriptor limit", "")};
  }
  // Both start equal, so the early returns report an unchanged limit: from 256 under a hard limit
  // of 4096, `now` becomes 4096 only after setrlimit succeeds.
  DescriptorLimits limits{.started = Bound(limit.rlim_cur), .now = Bound(limit.rlim_cur)};
  // The soft limit may rise to the hard one; only a privileged process may raise the hard one.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max) return limits;
  const rlimit raised{.rlim_cur = limit.rlim_max, .rlim_max = limit.rlim_max};
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    limits.raised = LastSystemError("raise the descriptor limit", "");
    return limits;
  }
  limits.now = Bound(raised.rlim_cur);
  return limits;
}

}  // namespace loom::os
