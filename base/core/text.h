#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Everyday operations on UTF-8 text. All but TrimmedView return owned strings, so temporaries are
// safe to pass.
namespace loom {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || IsAsciiLetter(c); }

// Without the Unicode white space at the ends.
std::string Trim(std::string_view text);
// The same, as a part of `text` rather than a copy of it.
std::string_view TrimmedView(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
// Without any of `characters` at the ends.
std::string Trim(std::string_view text, std::string_view characters);
std::string TrimLeft(std::string_view text, std::string_view characters);
std::string TrimRight(std::string_view text, std::string_view characters);
std::string TrimPrefix(std::string_view text, std::string_view prefix);
std::string TrimSuffix(std::string_view text, std::string_view suffix);
// Whether the text is empty or only white space.
bool IsBlank(std::string_view text);

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualFold(std::string_view a, std::string_view b);

// The pieces between the separators, empty ones included; an empty text is one empty piece.
std::vector<std::string> Split(std::string_view text, std::string_view separator);
// The pieces between the separators, trimmed and without the empty ones: "a, b," gives {"a", "b"}.
std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separator);
// What stands before and after the first separator; nothing when there is none.
std::optional<std::pair<std::string, std::string>> SplitOnce(std::string_view text,
                                                             std::string_view separator);
// The words between runs of white space.
std::vector<std::string> SplitWords(std::string_view text);

template <typename Range = std::initializer_list<std::string_view>>
std::string Join(const Range& items, std::string_view separator) {
  if constexpr (std::is_convertible_v<std::ranges::range_reference_t<const Range&>,
                                      std::string_view>) {
    // Texts are sized first and copied once, where a growing buffer would copy a long one again.
    // An item that the range makes as it is read lives as long as the body of its loop.
    size_t size = 0;
    for (auto&& item : items) size += std::string_view(item).size() + separator.size();
    std::string joined;
    joined.reserve(size);
    bool first = true;
    for (auto&& item : items) {
      if (!std::exchange(first, false)) joined += separator;
      joined += std::string_view(item);
    }
    return joined;
  } else {
    return fmt::to_string(fmt::join(items, separator));
  }
}

// The texts joined, each let go of as it is joined, with room for `room` bytes more beside them.
// One that has the room for the whole is joined into where it lies, so that a long text is held
// once rather than also as its copy; otherwise the whole is sized first and copied once.
std::string JoinTaken(std::span<std::string> texts, std::string_view separator, size_t room = 0);

// A text of at least `kLongTextBytes` keeps `kLongTextRoom` bytes to spare beside it, for what is
// written around it where it lies: the quotes and brackets of its JSON (see Json::Encode), or a
// prompt rendered around it. Room not written to takes no memory.
inline constexpr size_t kLongTextBytes = size_t{1} << 20;
inline constexpr size_t kLongTextRoom = size_t{256} << 10;
// A copy of `text`, with that room where it is long.
std::string CopyWithRoom(std::string_view text);

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string Repeat(std::string_view text, size_t times);
// How often `part` occurs, without overlaps.
size_t CountOccurrences(std::string_view text, std::string_view part);

// Whether `text` contains one of `parts`.
template <typename Range = std::initializer_list<std::string_view>>
bool ContainsAny(std::string_view text, const Range& parts) {
  return std::ranges::any_of(parts, [&](std::string_view part) { return text.contains(part); });
}

// Whether `text` equals one of `choices`.
template <typename Range = std::initializer_list<std::string_view>>
bool IsOneOf(std::string_view text, const Range& choices) {
  return std::ranges::any_of(choices, [&](std::string_view choice) { return text == choice; });
}

// The first text that is not empty: `FirstNonEmpty({request.role, "member"})`.
std::string FirstNonEmpty(std::initializer_list<std::string_view> candidates);

// The text in double quotes, with quotes, backslashes and unprintable characters escaped.
std::string Quote(std::string_view text);

// A list as messages show it: "[a b c]".
template <typename Range>
std::string FormatList(const Range& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

// Fills the "{{name}}" places of an embedded prompt or document. It reads `pattern` once, so a
// value cannot bring in a place of its own; places without a value stay as they are.
std::string Render(std::string_view pattern,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace loom
