#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Private to this package: the glue between our strings and OpenSSL's calls.
namespace loom::crypto::openssl {

// Never null, which some calls take to mean "no argument" rather than "empty".
inline const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.empty() ? "" : text.data());
}

inline unsigned char* Buffer(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

// For calls that no input can make fail, only a lack of memory or a broken installation. Like
// std::bad_alloc, that ends the request or task at its crash guard.
inline void Require(bool succeeded) {
  if (!succeeded) throw std::runtime_error("the cryptographic library failed");
}

}  // namespace loom::crypto::openssl
