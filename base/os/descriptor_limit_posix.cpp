#include "base/os/descriptor_limit.h"

#include <sys/resource.h>

namespace loom::os {

std::optional<int64_t> DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace loom::os
