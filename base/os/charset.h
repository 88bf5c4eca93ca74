#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace loom::os {

// The UTF-8 form of text in `charset`, such as "GB18030"; nothing when `bytes` are no such text.
std::optional<std::string> DecodeCharset(std::string_view bytes, const char* charset);

}  // namespace loom::os
