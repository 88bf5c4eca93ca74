#include "base/os/descriptor_limit.h"

namespace loom::os {

// Sockets are not held in a table of fixed size there.
std::optional<int64_t> DescriptorLimit() { return {}; }

DescriptorLimits RaiseDescriptorLimit() { return {}; }

}  // namespace loom::os
