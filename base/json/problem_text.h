// The words of a decoding problem, alike whichever reader meets it. Private to this package.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json/schema.h"

namespace loom::json::internal {

// "number 12", with no more than its first digits; a number may be any length.
std::string NumberFound(std::string_view text);
// "value", or "field a.b" for the keys that lead to it.
std::string PlaceOf(std::span<const std::string_view> path);
// The sentence for a value of another kind than `shape`, `found` naming what it was.
std::string WrongTypeText(std::string_view found, std::string_view place, Shape shape);

}  // namespace loom::json::internal
