#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/result.h"

// Bytes as text. Throughout this package a std::string holds raw bytes unless a name says
// otherwise.
namespace loom::crypto {

// Lower case.
std::string HexEncode(std::string_view bytes);
// Accepts either case.
Result<std::string> HexDecode(std::string_view text);

// The standard alphabet, padded. Decoding skips line breaks and refuses anything else foreign.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);
// The length of Base64Encode's text of `size` bytes.
constexpr size_t Base64EncodedSize(size_t size) { return (size + 2) / 3 * 4; }

// Base64Encode's text of bytes that come in pieces, appended to `out` as they come, so that the
// bytes need never be held whole. `out` must outlive the writer. Not thread-safe.
class Base64Writer {
 public:
  explicit Base64Writer(std::string& out) : out_(out) {}

  void Add(std::string_view bytes);
  // Writes the bytes left over and the padding. Nothing may be added after.
  void Finish();

 private:
  std::string& out_;
  uint32_t window_ = 0;
  int bits_ = 0;
};

// The URL-safe alphabet, without padding.
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace loom::crypto
