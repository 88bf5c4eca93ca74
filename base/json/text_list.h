#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/json/convert.h"
#include "base/json/value.h"

namespace loom::json {
namespace internal {
struct EncodedTextsCodec;
}  // namespace internal

// The texts as an array, as Encode gives it, letting go of each text once it is written rather
// than holding the list, a copy of it as a value and the output at once. A long list leaves much
// of the heap free (see os::GiveBackFreeMemory).
inline std::string EncodeTexts(std::vector<std::string> texts) {
  std::vector<Json> items;
  items.reserve(texts.size());
  for (std::string& text : texts) items.emplace_back(std::move(text));
  std::vector<std::string>().swap(texts);
  return Json(std::move(items)).Encode();
}

// A list of texts that is kept as its array, as EncodeTexts gives it, for a caller that stores or
// answers the list rather than reading its texts. Decoded, it writes each text as it is read, its
// pieces escaped as they come: a long text is held once, as written, and a long list of short
// texts costs about its own bytes, where a vector would cost a string for each text however short.
// A value of another type is refused as it would be for a vector of texts, and null is an empty
// list.
class EncodedTexts {
 public:
  EncodedTexts() = default;

  // The array, "[]" for an empty list.
  std::string Take() &&;
  Json ToJson() const;
  // The length of the array that Take gives, within the bracket that ends it.
  size_t size() const { return std::max<size_t>(encoded_.size(), 1) + 1; }
  // True when an item was null, which is kept as an empty text.
  bool held_null() const { return held_null_ || (has_latest_ && encoded_.size() == latest_at_); }

 private:
  friend struct internal::EncodedTextsCodec;

  void Clear();
  // Ends the text read last, if any, and gives the place of the next, which the decoder writes
  // encoded.
  std::string* Next();
  // Writes an empty text where the one read last wrote nothing, as null or a value refused.
  void EndLatest();

  std::string encoded_;   // "[" and the texts written so far, with commas between them.
  size_t latest_at_ = 0;  // Where the text read last begins, if any.
  bool has_latest_ = false;
  bool held_null_ = false;
};

namespace internal {

struct EncodedTextsCodec {
  static Json Write(const void* value) { return static_cast<const EncodedTexts*>(value)->ToJson(); }
  static bool IsEmpty(const void* value) {
    const auto& texts = *static_cast<const EncodedTexts*>(value);
    return !texts.has_latest_ && texts.encoded_.size() <= 1;
  }
  static constexpr Codec Element() {
    Codec element = kCodec<std::string>;
    element.take = nullptr;
    element.appends_encoding = true;
    return element;
  }
  static void Clear(void* value) { static_cast<EncodedTexts*>(value)->Clear(); }
  static void* Add(void* value, std::string /*key*/) {
    return static_cast<EncodedTexts*>(value)->Next();
  }
};

}  // namespace internal

inline constexpr Codec kEncodedTextCodec = internal::EncodedTextsCodec::Element();

template <>
inline constexpr Codec kCodec<EncodedTexts> = {.shape = Shape::kList,
                                               .write = &internal::EncodedTextsCodec::Write,
                                               .is_empty = &internal::EncodedTextsCodec::IsEmpty,
                                               .element = &kEncodedTextCodec,
                                               .clear = &internal::EncodedTextsCodec::Clear,
                                               .add = &internal::EncodedTextsCodec::Add};

}  // namespace loom::json
