// A JSON sub-document that is carried along without being interpreted.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/core/result.h"
#include "base/json/value.h"

namespace loom {

// Holds valid JSON or nothing. As a member of a struct it is decoded and encoded byte for byte
// (only broken UTF-8 is repaired). It stays empty when its key is absent, holds "null" when the
// value is null, and is written as null while empty.
class RawJson {
 public:
  RawJson() = default;

  // Fails unless `text` is one valid document or empty.
  static Result<RawJson> FromText(std::string_view text);
  // The same, keeping `text` itself where it needs no repair, so that a long one is not copied.
  static Result<RawJson> Adopt(std::string text);
  static RawJson FromValue(const Json& value) { return RawJson(value.Encode()); }

  const std::string& text() const { return text_; }
  // The text, moved out of this, which is left empty.
  std::string Take() && { return std::exchange(text_, {}); }
  bool empty() const { return text_.empty(); }
  // Null while empty.
  Json Parse() const { return Json::ParseOrNull(text_); }

  friend bool operator==(const RawJson&, const RawJson&) = default;

 private:
  friend class json::internal::Decoder;
  friend class json::internal::TextDecoder;

  explicit RawJson(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace loom
