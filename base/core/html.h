#pragma once

#include <string>
#include <string_view>

namespace loom {

// Escapes "&", "<" and ">": enough for text between tags, but not inside an attribute.
std::string EscapeHtmlText(std::string_view text);

}  // namespace loom
