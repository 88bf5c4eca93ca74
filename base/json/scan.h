// Two passes over JSON text that the event parser cannot make for us. Private to this package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loom::json::internal {

// The bytes of every value of a valid document, in the order in which the values begin.
std::vector<std::string_view> ValueSpans(std::string_view document);

// `text` with each escaped surrogate that lacks its partner replaced by the escape of U+FFFD.
// JavaScript programs write those whenever they cut a text inside an emoji.
std::string ReplaceLoneSurrogates(std::string_view text);

}  // namespace loom::json::internal
