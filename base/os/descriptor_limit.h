#pragma once

#include <cstdint>
#include <optional>

#include "base/core/result.h"

namespace loom::os {

// How many descriptors, sockets among them, the process may hold open at once; none where the
// system sets no such bound.
std::optional<int64_t> DescriptorLimit();

// What RaiseDescriptorLimit found and left.
struct DescriptorLimits {
  // The limit the process was started with, and the one it runs with now.
  std::optional<int64_t> started;
  std::optional<int64_t> now;
  // Why it could not be raised; `now` is then `started`.
  Result<void> raised;
};

// Raises the process's descriptor limit to the most that the system lets it have without a
// privilege: the limit a shell or service manager starts a program with is often far below what
// a server holding thousands of sockets needs. For a program's start, before it opens its
// listeners and reads DescriptorLimit for the bounds it derives from it. Where that most is no
// more than the limit already is, nothing changes.
DescriptorLimits RaiseDescriptorLimit();

}  // namespace loom::os
