#pragma once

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

// Rewrites `raw`, a list of texts as a caller spelled it (valid JSON, its broken bytes repaired),
// into what Encode gives for its value, in place, so that a long text in it is never held twice:
// spaces between its items are dropped and each text is escaped as every writer here escapes it.
// False for anything but an array of texts, and for a text that spells a NUL or a surrogate, which
// the caller reads in full instead; `raw` is then left in no particular form.
bool EncodeTextListInPlace(std::string& raw);

// A list of texts that is kept as its array, as EncodeTexts gives it, for a caller that stores or
// answers the list rather than reading its texts. Decoded, it writes each text as soon as the next
// begins or the list is taken: a long list of short texts costs about its own bytes, where a
// vector would cost a string for each text however short. A value of another type is refused as
// it would be for a vector of texts, and null is an empty list.
class EncodedTexts {
 public:
  EncodedTexts() = default;

  // The array, "[]" for an empty list.
  std::string Take() &&;
  Json ToJson() const;

 private:
  friend struct internal::EncodedTextsCodec;

  void Clear();
  // Writes the text read last, if any, and gives the place of the next.
  std::string* Next();

  std::string encoded_;  // "[" and the texts written so far, each followed by a comma.
  std::string latest_;
  bool has_latest_ = false;
};

namespace internal {

struct EncodedTextsCodec {
  static Json Write(const void* value) { return static_cast<const EncodedTexts*>(value)->ToJson(); }
  static bool IsEmpty(const void* value) {
    const auto& texts = *static_cast<const EncodedTexts*>(value);
    return !texts.has_latest_ && texts.encoded_.size() <= 1;
  }
  static void Clear(void* value) { static_cast<EncodedTexts*>(value)->Clear(); }
  static void* Add(void* value, std::string /*key*/) {
    return static_cast<EncodedTexts*>(value)->Next();
  }
};

}  // namespace internal

template <>
inline constexpr Codec kCodec<EncodedTexts> = {.shape = Shape::kList,
                                               .write = &internal::EncodedTextsCodec::Write,
                                               .is_empty = &internal::EncodedTextsCodec::IsEmpty,
                                               .element = &kCodec<std::string>,
                                               .clear = &internal::EncodedTextsCodec::Clear,
                                               .add = &internal::EncodedTextsCodec::Add};

}  // namespace loom::json
