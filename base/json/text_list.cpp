/*
 * Builds the array in one string, left without its closing bracket until Take so that more texts
 * can follow.
 */
#include "base/json/text_list.h"

namespace loom::json {

void EncodedTexts::Clear() {
  encoded_ = "[";
  has_latest_ = false;
  held_null_ = false;
}

void EncodedTexts::EndLatest() {
  // An unchanged size means nothing was written since Next: `["a",` with latest_at_ 5 becomes
  // `["a",""`.
  if (!has_latest_ || encoded_.size() != latest_at_) return;
  encoded_ += R"("")";
  held_null_ = true;
}

std::string* EncodedTexts::Next() {
  if (encoded_.empty()) encoded_ = "[";
  EndLatest();
  if (has_latest_) encoded_ += ',';
  has_latest_ = true;
  latest_at_ = encoded_.size();
  return &encoded_;
}

std::string EncodedTexts::Take() && {
  if (encoded_.empty()) encoded_ = "[";
  EndLatest();
  has_latest_ = false;
  std::string array = std::exchange(encoded_, {});
  array.push_back(']');
  return array;
}

Json EncodedTexts::ToJson() const { return Json::ParseOrNull(EncodedTexts(*this).Take()); }

}  // namespace loom::json
