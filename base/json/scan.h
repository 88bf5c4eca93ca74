// Two passes over JSON text that the event parser cannot make for us. Private to this package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loom::json::internal {

// The bytes of every value of a valid document, in the order in which the values begin.
std::vector<std::string_view> ValueSpans(std::string_view document);

// Finds the bytes of values of a valid document, each by its ordinal (how many values begin
// before it), walking the document forwards once and keeping nothing of what it passed.
class SpanCursor {
 public:
  explicit SpanCursor(std::string_view document) : document_(document) {}

  // The ordinals asked for must not decrease from one call to the next.
  std::string_view SpanOf(size_t ordinal);

 private:
  std::string_view document_;
  size_t at_ = 0;       // Where the value of `ordinal_` begins, or what lies between values.
  size_t ordinal_ = 0;  // Of the next value to begin at or after `at_`.
};

// `text` with each escaped surrogate that lacks its partner replaced by the escape of U+FFFD.
// JavaScript programs write those whenever they cut a text inside an emoji.
std::string ReplaceLoneSurrogates(std::string_view text);
// Whether `text` holds such a surrogate, found without a copy of it.
bool HasLoneSurrogate(std::string_view text);

}  // namespace loom::json::internal
