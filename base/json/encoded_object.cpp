#include "base/json/encoded_object.h"

#include "base/json/decode.h"

namespace loom::json {

std::string EncodedObject::Take() && {
  if (text_.empty()) return "{}";
  return std::exchange(text_, {});
}

Json EncodedObject::ToJson() const {
  return text_.empty() ? Json::Object() : Json::ParseOrNull(text_);
}

void EncodedObject::Settle(bool in_order) {
  if (in_order) return;
  // The text is let go of once read, and the map once written.
  JsonMap map = DecodeOr<JsonMap>(std::exchange(text_, {}));
  text_ = TakeObject(std::move(map)).Encode();
}

}  // namespace loom::json
