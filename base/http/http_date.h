#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace loom::http {

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale.
std::string FormatHttpDate(std::chrono::sys_seconds time);
// Also reads the two obsolete forms that HTTP still allows.
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);

}  // namespace loom::http
