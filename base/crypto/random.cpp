#include "base/crypto/random.h"

#include <openssl/rand.h>

#include "base/crypto/encoding.h"
#include "base/crypto/openssl.h"

namespace loom::crypto {

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  openssl::Require(RAND_bytes_ex(nullptr, openssl::Buffer(bytes), count, 0) == 1);
  return bytes;
}

std::string RandomHex(size_t count) { return HexEncode(RandomBytes(count)); }

std::string NewUuid() {
  std::string bytes = RandomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // the variant of RFC 4122
  std::string text = HexEncode(bytes);
  for (const size_t position : {8U, 13U, 18U, 23U}) text.insert(position, 1, '-');
  return text;
}

std::string ShortId(std::string_view prefix, size_t length) {
  return std::string(prefix) + NewUuid().substr(0, length);
}

}  // namespace loom::crypto
