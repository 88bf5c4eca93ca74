/*
 * Matching runs over decoded characters, so "?" takes a whole one however many bytes it has in
 * UTF-8. The helpers each consume one element from the front of a view of the pattern, and the
 * loop pairs those elements with the characters of the name. A mismatch goes back to the position
 * saved at the last star, which also restores whatever a failed element had consumed.
 */
#include "base/os/wildcard.h"

#include <optional>

#include "base/core/utf8.h"

namespace loom::os {
namespace {

// These remove one element from the front of `pattern`.

bool Take(std::u32string_view& pattern, char32_t symbol) {
  if (!pattern.starts_with(symbol)) return false;
  pattern.remove_prefix(1);
  return true;
}

std::optional<char32_t> TakeLiteral(std::u32string_view& pattern) {
  Take(pattern, '\\');
  if (pattern.empty()) return std::nullopt;
  const char32_t literal = pattern.front();
  pattern.remove_prefix(1);
  return literal;
}

std::optional<char32_t> TakeBound(std::u32string_view& pattern) {
  // A bare "-" or "]" is no bound, so "[]" and "[a-]" are malformed; a backslash lets either stand
  // for itself.
  if (pattern.starts_with('-') || pattern.starts_with(']')) return std::nullopt;
  return TakeLiteral(pattern);
}

// Gives whether the element matches `character`, which a malformed one never does.
bool TakeMatching(std::u32string_view& pattern, char32_t character) {
  if (Take(pattern, '?')) return true;
  if (!Take(pattern, '[')) return TakeLiteral(pattern) == character;
  const bool negated = Take(pattern, '^');
  bool listed = false;
  do {
    const auto low = TakeBound(pattern);
    const auto high = Take(pattern, '-') ? TakeBound(pattern) : low;
    if (!low || !high) return false;
    // No early exit on a hit, as the rest of the class must still be consumed.
    listed = listed || (*low <= character && character <= *high);
  } while (!Take(pattern, ']'));
  return listed != negated;
}

}  // namespace

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  const std::u32string pattern_chars = ToChars(pattern);
  const std::u32string name_chars = ToChars(name);
  struct Position {
    std::u32string_view pattern;
    size_t matched = 0;
  };
  Position at{pattern_chars};
  std::optional<Position> after_star;  // After a mismatch, the last star takes one more character.
  while (at.matched < name_chars.size()) {
    if (Take(at.pattern, '*')) {
      // The star takes nothing at first: for "*.pdf" on "a.pdf", "." fails against "a", so the
      // star takes "a" and "." is tried again.
      after_star = at;
    } else if (TakeMatching(at.pattern, name_chars[at.matched])) {
      ++at.matched;
    } else if (after_star) {
      ++after_star->matched;
      at = *after_star;
    } else {
      return false;
    }
  }
  // Stars left over match the empty rest.
  return at.pattern.find_first_not_of('*') == std::u32string_view::npos;
}

}  // namespace loom::os
