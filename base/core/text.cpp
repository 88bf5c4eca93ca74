/*
 * Trims, splits, joins, escapes and fills in text, mostly by shrinking a view from one end and
 * copying out what is wanted. Steps that depend on what a character is decode one at a time and
 * move on by its decoded size, while searches for separators and named places compare bytes.
 * Joining, repeating and filling in work out the size of the result before writing it, and joining
 * can take over the buffer of one of its inputs. No state is kept between calls.
 */
#include "base/core/text.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/core/utf8.h"

namespace loom {
namespace {

std::string_view SkipLeft(std::string_view text, const auto& unwanted) {
  // An empty text decodes to size 0, which ends the loop when every character was unwanted.
  for (DecodedChar next; (next = DecodeFirstChar(text)).size > 0 && unwanted(next.value);) {
    text.remove_prefix(next.size);
  }
  return text;
}

std::string_view SkipRight(std::string_view text, const auto& unwanted) {
  for (DecodedChar last; (last = DecodeLastChar(text)).size > 0 && unwanted(last.value);) {
    text.remove_suffix(last.size);
  }
  return text;
}

auto AnyOf(std::string_view characters) {
  // Whole characters are looked up, not bytes: 「 and 『 share their first two bytes, so trimming by
  // bytes could leave a part of one behind.
  return [set = ToChars(characters)](char32_t character) { return set.contains(character); };
}

std::string MapChars(std::string_view text, int32_t (*map)(int32_t)) {
  std::string mapped;
  // Only a first guess, since a mapped character may take more or fewer bytes than the one it
  // replaces.
  mapped.reserve(text.size());
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    AppendChar(mapped, static_cast<char32_t>(map(static_cast<int32_t>(next.value))));
    text.remove_prefix(next.size);
  }
  return mapped;
}

// `bytes` is how `character` is written in the text.
std::string Escape(const DecodedChar& character, std::string_view bytes) {
  constexpr std::string_view kSpecial = "\a\b\f\n\r\t\v\\\"";
  constexpr std::string_view kLetters = "abfnrtv\\\"";
  // Runs parallel to kSpecial: a newline is found at index 3, where the letter is n. An entry
  // added to one needs its partner at the same index in the other.
  if (const size_t i = kSpecial.find(bytes); i != std::string_view::npos)
    return {'\\', kLetters[i]};
  // Validity is asked as well, so that a broken byte goes on to the \x form whatever value it
  // decoded to.
  if (character.valid && IsPrintable(character.value)) return std::string(bytes);
  if (bytes.size() == 1) return fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[0]));
  const auto code = static_cast<uint32_t>(character.value);
  return code > 0xFFFF ? fmt::format("\\U{:08x}", code) : fmt::format("\\u{:04x}", code);
}

}  // namespace

std::string Trim(std::string_view text) { return std::string(TrimmedView(text)); }
std::string_view TrimmedView(std::string_view text) {
  // The result points into the caller's buffer and must not outlive it. On a text of white space
  // alone the left pass leaves nothing, and the right pass stops at once.
  return SkipRight(SkipLeft(text, IsSpace), IsSpace);
}
std::string TrimLeft(std::string_view text) { return std::string(SkipLeft(text, IsSpace)); }
std::string TrimRight(std::string_view text) { return std::string(SkipRight(text, IsSpace)); }

std::string Trim(std::string_view text, std::string_view characters) {
  return TrimRight(SkipLeft(text, AnyOf(characters)), characters);
}

std::string TrimLeft(std::string_view text, std::string_view characters) {
  return std::string(SkipLeft(text, AnyOf(characters)));
}

std::string TrimRight(std::string_view text, std::string_view characters) {
  return std::string(SkipRight(text, AnyOf(characters)));
}

std::string TrimPrefix(std::string_view text, std::string_view prefix) {
  // Taken off once and as a whole: "aab" without the prefix "a" is "ab", where TrimLeft with "a"
  // gives "b".
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

std::string TrimSuffix(std::string_view text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(text);
}

bool IsBlank(std::string_view text) { return SkipLeft(text, IsSpace).empty(); }

std::string ToLower(std::string_view text) { return MapChars(text, utf8proc_tolower); }
std::string ToUpper(std::string_view text) { return MapChars(text, utf8proc_toupper); }
// Lower case is mapped one code point to one, so spellings of different length, such as "ß" and
// "ss", do not match.
bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // An empty separator would be found at 0 forever without shortening the text; the guard makes
  // the whole text one piece instead.
  for (size_t at; !separator.empty() && (at = text.find(separator)) != std::string_view::npos;) {
    pieces.emplace_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  // What follows the last separator is added even when empty, so the result has at least one
  // piece.
  pieces.emplace_back(text);
  return pieces;
}

std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  for (const std::string& piece : Split(text, separator)) {
    if (!IsBlank(piece)) pieces.push_back(Trim(piece));
  }
  return pieces;
}

std::optional<std::pair<std::string, std::string>> SplitOnce(std::string_view text,
                                                             std::string_view separator) {
  // Later separators stay in the second part: "a=b=c" at "=" gives "a" and "b=c".
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair(std::string(text.substr(0, at)),
                   std::string(text.substr(at + separator.size())));
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  while (!(text = SkipLeft(text, IsSpace)).empty()) {
    // The text starts with a character that is not white space here, so each word has at least one
    // and the loop moves on. For "ab c" the rest is " c", and 4 - 2 bytes make the word.
    const std::string_view rest = SkipLeft(text, [](char32_t c) { return !IsSpace(c); });
    words.emplace_back(text.substr(0, text.size() - rest.size()));
    text = rest;
  }
  return words;
}

std::string CopyWithRoom(std::string_view text) {
  if (text.size() < kLongTextBytes) return std::string(text);
  std::string copy;
  copy.reserve(text.size() + kLongTextRoom);
  copy.append(text);
  return copy;
}

std::string JoinTaken(std::span<std::string> texts, std::string_view separator, size_t room) {
  // One separator fewer than texts; the empty case is set apart because size() - 1 would wrap
  // around.
  size_t size = texts.empty() ? 0 : separator.size() * (texts.size() - 1);
  for (const std::string& text : texts) size += text.size();
  const auto roomy = std::ranges::find_if(
      texts, [&](const std::string& text) { return text.capacity() >= size + room; });
  std::string joined;
  auto next = texts.begin();
  if (roomy == texts.end()) {
    joined.reserve(size + room);
  } else {
    // Those before it are written into the room made before it where it lies, each followed by
    // the separator.
    size_t ahead = 0;
    // For "a" and "中" before the roomy text, with ", " between, this is (1 + 2) + (3 + 2) = 8
    // bytes.
    for (auto text = texts.begin(); text != roomy; ++text) ahead += text->size() + separator.size();
    joined = std::move(*roomy);
    // A moved-from string has no promised content, so it is cleared for the caller to find it
    // empty like the others.
    roomy->clear();
    // The capacity was checked against the whole size, so this shifts the text within its buffer
    // without a new allocation.
    joined.insert(0, ahead, '\0');
    for (auto at = joined.begin(); next != roomy; ++next) {
      at = std::ranges::copy(*next, at).out;
      at = std::ranges::copy(separator, at).out;
      // Swapping with a fresh string gives the memory back at once, where clear() would usually
      // keep it.
      std::string().swap(*next);
    }
    // Steps over the roomy text, which is already in place. The loop below then starts past the
    // first text and puts a separator before each one it adds.
    ++next;
  }
  for (; next != texts.end(); ++next) {
    if (next != texts.begin()) joined += separator;
    joined += *next;
    std::string().swap(*next);
  }
  return joined;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // Replacements are not searched again, so `to` may contain `from`. An empty `from` leaves the
  // text as it is.
  return Join(Split(text, from), to);
}

std::string Repeat(std::string_view text, size_t times) {
  std::string repeated;
  repeated.reserve(text.size() * times);
  for (; times > 0; --times) repeated += text;
  return repeated;
}

size_t CountOccurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at; !part.empty() && (at = text.find(part)) != std::string_view::npos; ++count) {
    // Going on behind the whole match keeps matches apart: "aa" occurs once in "aaa".
    text.remove_prefix(at + part.size());
  }
  return count;
}

std::string FirstNonEmpty(std::initializer_list<std::string_view> candidates) {
  for (const std::string_view candidate : candidates) {
    if (!candidate.empty()) return std::string(candidate);
  }
  return "";
}

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    quoted += Escape(next, text.substr(0, next.size));
    text.remove_prefix(next.size);
  }
  return quoted + '"';
}

std::string Render(std::string_view pattern,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  // Sized before it is filled, so that a long value is copied once, not again as the text grows.
  const auto fill = [&](std::string_view rest, auto&& append) {
    for (size_t open; (open = rest.find("{{")) != std::string_view::npos;) {
      append(rest.substr(0, open));
      rest.remove_prefix(open);
      const auto* named = std::ranges::find_if(values, [&](const auto& value) {
        // The doubled braces are fmt's escapes: the name a gives "{{a}}". Where a name is listed
        // twice, the first entry wins.
        return rest.starts_with(fmt::format("{{{{{}}}}}", value.first));
      });
      const bool known = named != values.end();
      // Without a match only one brace is passed on, so the next search can start at the second.
      // "{{{a}}}" thus becomes "{", the value of a, and "}".
      append(known ? named->second : "{");
      // The 4 counts the two braces on either side of the name.
      rest.remove_prefix(known ? named->first.size() + 4 : 1);
    }
    append(rest);
  };
  size_t size = 0;
  // Both passes take the same walk, so the sum is exactly what the second one appends.
  fill(pattern, [&](std::string_view part) { size += part.size(); });
  std::string rendered;
  rendered.reserve(size);
  fill(pattern, [&](std::string_view part) { rendered += part; });
  return rendered;
}

}  // namespace loom
