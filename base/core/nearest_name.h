// The name that a slip of the keyboard was meant to be.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace loom {

// The name of `known` closest to `name`, where `name` is a slip of a few characters from it (an
// edit of one character, or a swap of two neighbours, counts as one); empty where none is.
std::string NearestName(std::string_view name, const std::set<std::string>& known);

}  // namespace loom
