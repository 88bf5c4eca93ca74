/*
 * Hashes pieces of a text to positions in a vector of fixed width, adds a weight at each and
 * scales the result to length 1. Texts with pieces in common thus share positions. Empty texts,
 * single characters and longer texts are handled apart, so that each gets at least one weight.
 */
#include "corvane/llm/embedding/fallback_provider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/core/utf8.h"

namespace loom::corvane::llm {
namespace {

constexpr size_t kMinWindow = 2;
constexpr size_t kMaxWindow = 5;
constexpr size_t kMinWord = 2;
constexpr float kWordWeight = 0.3F;
// Moves a word away from the window with the same characters, which has the same hash.
constexpr uint64_t kWordOffset = 0xABCDEF;
constexpr std::u32string_view kWordSeparators = U" \t\n\r,.!?:;()'\"、。！？：；（）";

uint64_t Fnv1a(std::u32string_view characters) {
  uint64_t hash = 0xCBF29CE484222325;
  // The bytes must be unsigned: a negative `char` would be sign-extended and change the hash. The
  // product wraps at 64 bits.
  for (const unsigned char byte : FromChars(characters)) hash = (hash ^ byte) * 0x100000001B3;
  return hash;
}

float& At(Embedding& vector, uint64_t position) { return vector[position % kEmbeddingDim]; }

// One character is too short for a window, so three positions are drawn from different bits of its
// hash.
void AddLoneCharacter(Embedding& vector, std::u32string_view text) {
  const uint64_t hash = Fnv1a(text);
  At(vector, hash) += 1;
  At(vector, hash >> 8) += 0.5F;
  At(vector, hash >> 16) += 0.5F;
}

// "abc" gives "ab", "bc" and "abc". Widths beyond the text's length add nothing.
void AddWindows(Embedding& vector, std::u32string_view text) {
  for (size_t width = kMinWindow; width <= kMaxWindow; ++width) {
    for (size_t start = 0; start + width <= text.size(); ++start)
      At(vector, Fnv1a(text.substr(start, width))) += 1;
  }
}

void AddWords(Embedding& vector, std::u32string_view text) {
  while (!text.empty()) {
    const auto word = text.substr(0, text.find_first_of(kWordSeparators));
    if (word.size() >= kMinWord) At(vector, Fnv1a(word) + kWordOffset) += kWordWeight;
    // Drops the word and its separator; the last word may have none, hence the minimum. In "a, bc"
    // the word "a" is too short, an empty one follows, and "bc" counts.
    text.remove_prefix(std::min(word.size() + 1, text.size()));
  }
}

// The vector is never zero.
void Normalize(Embedding& vector) {
  double squares = 0;
  for (const double value : vector) squares += value * value;
  const auto norm = static_cast<float>(std::sqrt(squares));
  for (float& value : vector) value /= norm;
}

}  // namespace

Embedding TextToVector(std::string_view text) {
  Embedding vector(kEmbeddingDim);
  const std::u32string characters = ToChars(text);
  if (characters.empty()) {
    vector[0] = 1;
  } else if (characters.size() == 1) {
    AddLoneCharacter(vector, characters);
  } else {
    AddWindows(vector, characters);
    AddWords(vector, characters);
  }
  Normalize(vector);
  return vector;
}

Result<std::vector<Embedding>> FallbackEmbeddingProvider::Embed(
    const Context& /*ctx*/, std::span<const std::string> texts) const {
  std::vector<Embedding> vectors;
  for (const std::string& text : texts) vectors.push_back(TextToVector(text));
  return vectors;
}

}  // namespace loom::corvane::llm
