#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text is UTF-8 in a std::string. A "character" is a code point; every byte of a broken sequence
// counts as one character, the replacement character.
namespace loom {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct DecodedChar {
  char32_t value = kReplacementCharacter;
  size_t size = 0;  // in bytes; 0 only for an empty text
  bool valid = false;
};

DecodedChar DecodeFirstChar(std::string_view text);
DecodedChar DecodeLastChar(std::string_view text);
void AppendChar(std::string& text, char32_t character);

std::u32string ToChars(std::string_view text);
std::string FromChars(std::u32string_view characters);
size_t CountChars(std::string_view text);

bool IsValidUtf8(std::string_view text);

// Drops NUL and puts `replacement` in the place of each broken byte, which makes a text storable.
std::string RepairUtf8(std::string_view text, std::string_view replacement = "\uFFFD");
// The size of what RepairUtf8 gives for `text`, found without making it.
size_t RepairedUtf8Size(std::string_view text, std::string_view replacement = "\uFFFD");
// The same, but a NUL too leaves U+FFFD behind.
std::string MarkUnstorable(std::string_view text);

// The first `limit` characters, followed by `marker` when something was cut off.
std::string CutChars(std::string_view text, size_t limit, std::string_view marker = "");
// A caller's value named in a refusal: its first 64 characters, and "..." when it was longer, so
// that an answer does not carry a value of megabytes back whole.
std::string Echoed(std::string_view value);
// The whole characters within the first `limit` bytes, and `marker` when something was cut off.
std::string CutBytes(std::string_view text, size_t limit, std::string_view marker = "");
// The last `limit` characters.
std::string TailChars(std::string_view text, size_t limit);
// The whole characters within the last `limit` bytes.
std::string TailBytes(std::string_view text, size_t limit);

// The nearest character boundary at or before, and at or after, a byte position.
size_t FloorCharBoundary(std::string_view text, size_t position);
size_t CeilCharBoundary(std::string_view text, size_t position);

bool IsSpace(char32_t character);
bool IsLetter(char32_t character);
bool IsDigit(char32_t character);
bool IsPunctuation(char32_t character);
bool IsControl(char32_t character);
// Letters, marks, numbers, punctuation, symbols and the plain blank.
bool IsPrintable(char32_t character);
bool IsHan(char32_t character);

}  // namespace loom
