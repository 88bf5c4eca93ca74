#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace loom::skerrit::document {

// The UTF-8 form of simplified Chinese text; nothing when `bytes` are not GBK.
std::optional<std::string> DecodeGbk(std::string_view bytes);

}  // namespace loom::skerrit::document
