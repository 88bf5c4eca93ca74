#pragma once

#include <string>
#include <string_view>

namespace loom::skerrit::document {

// Valid UTF-8 with line feeds as line ends, and without a byte order mark, control characters
// other than tabs, trailing white space or runs of empty lines. Indentation stays.
std::string CleanText(std::string_view raw);

}  // namespace loom::skerrit::document
