#include "base/json/text_list.h"

namespace loom::json {

void EncodedTexts::Clear() {
  encoded_ = "[";
  latest_.clear();
  has_latest_ = false;
}

std::string* EncodedTexts::Next() {
  if (encoded_.empty()) encoded_ = "[";
  if (has_latest_) {
    encoded_ += Json(std::exchange(latest_, {})).Encode();
    encoded_ += ',';
  }
  has_latest_ = true;
  return &latest_;
}

std::string EncodedTexts::Take() && {
  Next();
  latest_.clear();
  has_latest_ = false;
  std::string array = std::exchange(encoded_, {});
  if (array.back() == ',') {
    array.back() = ']';
  } else {
    array.push_back(']');
  }
  return array;
}

Json EncodedTexts::ToJson() const { return Json::ParseOrNull(EncodedTexts(*this).Take()); }

}  // namespace loom::json
