#pragma once

#include <cstdint>
#include <optional>

namespace loom::os {

// How many descriptors, sockets among them, the process may hold open at once; none where the
// system sets no such bound.
std::optional<int64_t> DescriptorLimit();

}  // namespace loom::os
