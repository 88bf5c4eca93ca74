/*
 * Cuts a JSON candidate out of free text by looking for delimiters, without parsing it.
 * ExtractJson strips a code fence and then takes the widest bracketed stretch, while
 * FirstBalancedObject scans by depth and stops at the first complete object.
 */
#include "corvane/llm/json_cut.h"

#include "base/core/text.h"

namespace loom::corvane::llm {
namespace {

constexpr std::string_view kFence = "```";
constexpr size_t kNone = std::string_view::npos;

std::optional<std::string> Outermost(std::string_view text, std::string_view openers,
                                     std::string_view closers) {
  const size_t first = text.find_first_of(openers);
  const size_t last = text.find_last_of(closers);
  // A closer before the first opener, as in "} {", encloses nothing.
  if (first == kNone || last == kNone || last < first) return std::nullopt;
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string StripCodeFence(std::string_view text) {
  std::string inner = Trim(text);
  if (!inner.starts_with(kFence)) return inner;
  const size_t line_end = inner.find('\n');
  inner.erase(0, line_end == kNone ? kFence.size() : line_end + 1);
  // The opening fence is already erased, so this finds a later one; with none left, the whole rest
  // is kept.
  return Trim(std::string_view(inner).substr(0, inner.rfind(kFence)));
}

std::string ExtractJson(std::string_view text) {
  const std::string inner = StripCodeFence(text);
  return Outermost(inner, "{[", "}]").value_or(inner);
}

std::optional<std::string> OutermostObject(std::string_view text) {
  return Outermost(text, "{", "}");
}

std::optional<std::string> OutermostArray(std::string_view text) {
  return Outermost(text, "[", "]");
}

std::optional<std::string> FirstBalancedObject(std::string_view text) {
  const size_t first = text.find('{');
  int depth = 0;
  bool in_string = false;
  // Without a "{", `first` is npos and the loop does not run.
  for (size_t at = first; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++at;
      in_string = c != '"';
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return std::string(text.substr(first, at - first + 1));
    }
  }
  return std::nullopt;
}

}  // namespace loom::corvane::llm
