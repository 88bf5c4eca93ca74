#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace loom::skerrit::pathsafe {

// The real path of `target`, with every link followed, when that lies in or below one of `folders`.
// A path that cannot be resolved lies in none.
std::optional<std::string> ResolveWithinDirs(std::string_view target,
                                             std::span<const std::string> folders);

}  // namespace loom::skerrit::pathsafe
