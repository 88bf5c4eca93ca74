/*
 * Cuts text from outside to a bounded length before it goes into a message.
 */
#pragma once

#include <string>
#include <string_view>

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::connector::market {

// Outside text as messages show it.
inline std::string Shorten(std::string_view text, size_t chars) {
  return CutChars(text, chars, "…");
}
// Cutting comes before quoting, so the closing quote survives.
inline std::string QuoteShort(std::string_view text, size_t chars) {
  return Quote(Shorten(text, chars));
}

}  // namespace loom::corvane::connector::market
