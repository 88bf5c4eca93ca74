#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json/convert.h"
#include "base/json/value.h"

namespace loom::json {
namespace internal {
struct EncodedObjectCodec;
}  // namespace internal

// An object that is kept as its text, as TakeObject of a JsonMap gives it encoded: its outermost
// keys in byte order, the later of two equal keys holding. For a caller that stores or answers the
// object rather than reading it. Decoded from text, it is written as it is read, each string
// escaped as its pieces come, so that a long string inside it is held once, in the kept text, and
// not also as a value. A value of another kind is refused as it would be for a JsonMap, and null
// is an empty object.
class EncodedObject {
 public:
  EncodedObject() = default;

  // The object's text, "{}" for an empty one.
  std::string Take() &&;
  Json ToJson() const;

 private:
  friend struct internal::EncodedObjectCodec;
  friend class internal::TextDecoder;
  friend class internal::Decoder;

  // Makes the text that the decoder wrote in the order that the keys came into what sorting them
  // gives, where they came out of order, and merges the keys of the objects inside it that begin
  // at the places `repeating` (which may hold objects that repeat none).
  void Settle(bool in_order, std::vector<size_t> repeating);
  // Sorts the outermost members, where they came out of order or repeated a key, as they stand,
  // without a value made of any. False where the text is too long for it.
  bool SortMembers();

  std::string text_;
};

namespace internal {

struct EncodedObjectCodec {
  static Json Write(const void* value) {
    return static_cast<const EncodedObject*>(value)->ToJson();
  }
  static bool IsEmpty(const void* value) {
    const std::string& text = static_cast<const EncodedObject*>(value)->text_;
    return text.empty() || text == "{}";
  }
  static void Clear(void* value) { static_cast<EncodedObject*>(value)->text_.clear(); }
};

}  // namespace internal

template <>
inline constexpr Codec kCodec<EncodedObject> = {.shape = Shape::kEncodedObject,
                                                .write = &internal::EncodedObjectCodec::Write,
                                                .is_empty = &internal::EncodedObjectCodec::IsEmpty,
                                                .clear = &internal::EncodedObjectCodec::Clear};

}  // namespace loom::json
