#pragma once

#include <string_view>

namespace loom::os {

// Whether all of `name` matches a pattern with "*", "?", classes such as "[a-c]" or "[^0-9]", and
// backslash escapes. A malformed pattern matches nothing.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace loom::os
