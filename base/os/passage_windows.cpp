#include "base/os/passage.h"

namespace loom::os {

// No confined child runs as another user here.
Result<std::optional<Barrier>> FirstBarrier(std::string_view, const Owner&) { return std::nullopt; }

}  // namespace loom::os
