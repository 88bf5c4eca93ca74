#include "base/os/path_guard.h"

namespace loom::os {

// Links and junctions are told apart only along the whole walk that ResolveReal makes.
std::optional<std::string> RealAsGiven(std::string_view) { return std::nullopt; }
std::optional<std::string> RealOfOpened(std::string_view) { return std::nullopt; }

}  // namespace loom::os
