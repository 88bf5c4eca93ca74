/*
 * Estimates token counts by sorting characters into two classes, wide (Han and kana) and narrow
 * (the rest), and weighing each class. The overloads all work the same way: they feed their texts
 * into one CharCount with Add and convert with Tokens once at the end. Fractions of a token thus
 * carry over from one text to the next instead of being rounded for each.
 */
#include "corvane/llm/tokens.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/core/utf8.h"

namespace loom::corvane::llm {
namespace {

constexpr int64_t kNarrowCharsPerMessage = 4;

// The scripts Hiragana and Katakana. Marks that they share with others, such as "ー", are neither.
bool IsKana(char32_t character) {
  static constexpr auto kRanges =
      std::to_array<std::pair<char32_t, char32_t>>({{0x3041, 0x3096},
                                                    {0x309D, 0x309F},
                                                    {0x30A1, 0x30FA},
                                                    {0x30FD, 0x30FF},
                                                    {0x31F0, 0x31FF},
                                                    {0x32D0, 0x32FE},
                                                    {0x3300, 0x3357},
                                                    {0xFF66, 0xFF6F},
                                                    {0xFF71, 0xFF9D},
                                                    {0x1AFF0, 0x1B167}});
  return std::ranges::any_of(kRanges, [&](const auto& range) {
    return character >= range.first && character <= range.second;
  });
}

struct CharCount {
  int64_t wide = 0;
  int64_t narrow = 0;

  void Add(std::string_view text) {
    while (!text.empty()) {
      const DecodedChar next = DecodeFirstChar(text);
      // The conditional picks which counter to increment. One-byte characters skip both script
      // lookups, as Han and kana take at least three bytes in UTF-8.
      ++(next.size > 1 && (IsHan(next.value) || IsKana(next.value)) ? wide : narrow);
      text.remove_prefix(next.size);
    }
  }

  int64_t Tokens() const {
    if (wide + narrow == 0) return 0;
    // The 0.5 makes the cast below round to the nearest whole: ten narrow characters give 2.5 +
    // 0.5 = 3. One narrow character gives 0.75, which the cast turns into 0 and the max lifts to
    // 1.
    const double estimate =
        static_cast<double>(narrow) * 0.25 + static_cast<double>(wide) / 1.5 + 0.5;
    return std::max<int64_t>(1, static_cast<int64_t>(estimate));
  }
};

}  // namespace

int64_t EstimateTokens(std::string_view text) {
  CharCount count;
  count.Add(text);
  return count.Tokens();
}

int64_t EstimateTokens(std::span<const std::string_view> texts) {
  CharCount count;
  for (const std::string_view text : texts) count.Add(text);
  return count.Tokens();
}

int64_t EstimateTokens(std::span<const Message> messages) {
  CharCount count;
  for (const Message& message : messages) count.Add(message.content);
  return count.Tokens();
}

int64_t EstimatePromptTokens(std::span<const Message> messages) {
  CharCount count;
  for (const Message& message : messages) {
    count.Add(message.content);
    count.Add(message.reasoning_content);
    // At a quarter token each, these add exactly one token, even for an empty message.
    count.narrow += kNarrowCharsPerMessage;
  }
  return count.Tokens();
}

}  // namespace loom::corvane::llm
