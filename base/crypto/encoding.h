#pragma once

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

// The URL-safe alphabet, without padding.
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace loom::crypto
