/*
 * Walks, repairs, cuts and classifies UTF-8 text with the help of utf8proc. DecodeFirstChar sets
 * the rule for the rest: a broken byte is one character of size 1, so a loop over a text that is
 * not empty moves on with each step. Functions that cut from a byte position go through
 * FloorCharBoundary, which applies the same rule backwards. The character classes are ranges of
 * Unicode categories.
 */
#include "base/core/utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

namespace loom {
namespace {

constexpr size_t kMaxCharBytes = 4;

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Relies on the order of utf8proc's enum, in which related categories stand side by side; both
// ends are included.
bool InCategories(char32_t character, utf8proc_category_t first, utf8proc_category_t last) {
  const utf8proc_category_t category = utf8proc_category(static_cast<int32_t>(character));
  return category >= first && category <= last;
}

std::string Prefix(std::string_view text, size_t size, std::string_view marker) {
  std::string prefix(text.substr(0, size));
  // The marker comes on top of the size, so a cut text can be longer than the limit its caller
  // gave.
  if (size < text.size()) prefix += marker;
  return prefix;
}

}  // namespace

DecodedChar DecodeFirstChar(std::string_view text) {
  if (text.empty()) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ASCII needs no call to the library. NUL passes here too, as a valid character of value 0.
  if (bytes[0] < 0x80) return {bytes[0], 1, true};
  int32_t value = 0;
  const utf8proc_ssize_t size = utf8proc_iterate(bytes, std::ssize(text), &value);
  // The value stays U+FFFD. Since a text may hold a real U+FFFD, only `valid` tells the two apart.
  if (size <= 0) return {.size = 1};
  return {static_cast<char32_t>(value), static_cast<size_t>(size), true};
}

DecodedChar DecodeLastChar(std::string_view text) {
  if (text.empty()) return {};
  return DecodeFirstChar(text.substr(FloorCharBoundary(text, text.size() - 1)));
}

void AppendChar(std::string& text, char32_t character) {
  // Surrogates such as 0xD800 and values above 0x10FFFF have no UTF-8 form.
  if (!utf8proc_codepoint_valid(static_cast<int32_t>(character))) character = kReplacementCharacter;
  std::array<uint8_t, kMaxCharBytes> bytes{};
  const utf8proc_ssize_t size = utf8proc_encode_char(static_cast<int32_t>(character), bytes.data());
  text.append(bytes.begin(), bytes.begin() + size);
}

std::u32string ToChars(std::string_view text) {
  std::u32string characters;
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    // A broken byte becomes U+FFFD, so FromChars does not give it back: one byte returns as three.
    characters += next.value;
    text.remove_prefix(next.size);
  }
  return characters;
}

std::string FromChars(std::u32string_view characters) {
  std::string text;
  for (const char32_t character : characters) AppendChar(text, character);
  return text;
}

size_t CountChars(std::string_view text) {
  size_t count = 0;
  for (; !text.empty(); ++count) text.remove_prefix(DecodeFirstChar(text).size);
  return count;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    if (!next.valid) return false;
    text.remove_prefix(next.size);
  }
  return true;
}

std::string RepairUtf8(std::string_view text, std::string_view replacement) {
  // NUL is valid UTF-8 and has to be looked for separately.
  if (!text.contains('\0') && IsValidUtf8(text)) return std::string(text);
  // Measured first, so that a long text is not moved as it grows, held twice over as it is.
  std::string repaired;
  repaired.reserve(RepairedUtf8Size(text, replacement));
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    // A broken byte has the value U+FFFD and not 0, so this test drops real NULs alone.
    // RepairedUtf8Size must follow the same rule, or the reserved size is wrong.
    if (next.value != U'\0') repaired += next.valid ? text.substr(0, next.size) : replacement;
    text.remove_prefix(next.size);
  }
  return repaired;
}

size_t RepairedUtf8Size(std::string_view text, std::string_view replacement) {
  size_t size = 0;
  while (!text.empty()) {
    const DecodedChar next = DecodeFirstChar(text);
    // With the default replacement, "a", a NUL and a broken byte count 1 + 0 + 3 = 4 bytes.
    if (next.value != U'\0') size += next.valid ? next.size : replacement.size();
    text.remove_prefix(next.size);
  }
  return size;
}

std::string MarkUnstorable(std::string_view text) {
  constexpr char kNeverInUtf8 = '\xff';
  std::string marked(text);
  // RepairUtf8 would drop a NUL; a byte that is broken wherever it stands gets the replacement
  // instead.
  std::ranges::replace(marked, '\0', kNeverInUtf8);
  return RepairUtf8(marked);
}

std::string CutChars(std::string_view text, size_t limit, std::string_view marker) {
  size_t end = 0;
  // Counts characters but adds up bytes: two characters of "héllo" end at byte 3.
  for (; limit > 0 && end < text.size(); --limit) end += DecodeFirstChar(text.substr(end)).size;
  return Prefix(text, end, marker);
}

std::string Echoed(std::string_view value) { return CutChars(value, 64, "..."); }

std::string CutBytes(std::string_view text, size_t limit, std::string_view marker) {
  // Rounds down, so a limit of 1 on "é" keeps no character, only the marker.
  return Prefix(text, FloorCharBoundary(text, limit), marker);
}

std::string TailChars(std::string_view text, size_t limit) {
  size_t start = text.size();
  // start - 1 lies in the character before, and its first byte is the new start.
  for (; limit > 0 && start > 0; --limit) start = FloorCharBoundary(text, start - 1);
  return std::string(text.substr(start));
}

std::string TailBytes(std::string_view text, size_t limit) {
  // The min keeps the subtraction from wrapping when the limit exceeds the text. Rounding up
  // leaves out a character that is cut: the last byte of "aé" gives an empty text.
  return std::string(
      text.substr(CeilCharBoundary(text, text.size() - std::min(limit, text.size()))));
}

size_t FloorCharBoundary(std::string_view text, size_t position) {
  if (position >= text.size()) return text.size();
  // Goes back over at most three continuation bytes, as far as a character of four bytes can
  // reach.
  size_t start = position;
  while (start > 0 && position - start + 1 < kMaxCharBytes && IsContinuation(text[start])) --start;
  // A character that reaches past `position` holds it inside, as in "é" at 1, which gives 0.
  // Otherwise the byte there is a stray one and counts as a character of its own, so `position` is
  // already a boundary.
  return start + DecodeFirstChar(text.substr(start)).size > position ? start : position;
}

size_t CeilCharBoundary(std::string_view text, size_t position) {
  const size_t start = FloorCharBoundary(text, position);
  // Inside a character, its end is taken: "€" at 1 gives 0 + 3.
  return start == position ? start : start + DecodeFirstChar(text.substr(start)).size;
}

bool IsSpace(char32_t character) {
  // Tab to carriage return and U+0085 are control characters by category, so they are named here.
  return (character >= U'\t' && character <= U'\r') || character == U'\x85' ||
         InCategories(character, UTF8PROC_CATEGORY_ZS, UTF8PROC_CATEGORY_ZP);
}

bool IsLetter(char32_t character) {
  return InCategories(character, UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LO);
}

bool IsDigit(char32_t character) {
  // Takes in the decimal digits of other scripts, but not fractions or Roman numerals.
  return InCategories(character, UTF8PROC_CATEGORY_ND, UTF8PROC_CATEGORY_ND);
}

bool IsPunctuation(char32_t character) {
  // Signs such as + and $ are symbols in Unicode and do not count.
  return InCategories(character, UTF8PROC_CATEGORY_PC, UTF8PROC_CATEGORY_PO);
}

bool IsControl(char32_t character) {
  return InCategories(character, UTF8PROC_CATEGORY_CC, UTF8PROC_CATEGORY_CC);
}

bool IsPrintable(char32_t character) {
  return character == U' ' || InCategories(character, UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_SO);
}

bool IsHan(char32_t character) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 9> kBlocks{{{0x2E80, 0x2FD5},
                                                                         {0x3005, 0x3005},
                                                                         {0x3007, 0x3007},
                                                                         {0x3021, 0x3029},
                                                                         {0x3038, 0x303B},
                                                                         {0x3400, 0x4DBF},
                                                                         {0x4E00, 0x9FFF},
                                                                         {0xF900, 0xFAD9},
                                                                         {0x20000, 0x323AF}}};
  // Both ends of a block count. Hiragana such as U+3042 falls between the blocks.
  return std::ranges::any_of(kBlocks, [&](const auto& block) {
    return character >= block.first && character <= block.second;
  });
}

}  // namespace loom
