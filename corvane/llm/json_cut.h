// Ways to find the JSON in a model's answer, which may be wrapped in a code fence or in prose. None
// of them checks that the result is valid.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace loom::corvane::llm {

// The trimmed text. When it opens with a code fence, its first line and everything from the last
// fence on are dropped.
std::string StripCodeFence(std::string_view text);

// StripCodeFence, then the stretch from the first "{" or "[" to the last "}" or "]" if there is
// one.
std::string ExtractJson(std::string_view text);

// From the first "{" to the last "}", and from the first "[" to the last "]".
std::optional<std::string> OutermostObject(std::string_view text);
std::optional<std::string> OutermostArray(std::string_view text);

// From the first "{" to the brace that closes it. Braces inside strings do not count.
std::optional<std::string> FirstBalancedObject(std::string_view text);

}  // namespace loom::corvane::llm
