/*
 * Draws random bytes from OpenSSL and shapes them into hex, version 4 UUIDs and short ids. A
 * failed draw throws in Require, so callers never get bytes that were not drawn. NewFrequentUuid
 * differs from NewUuid only in taking its 16 bytes from a store that each thread has for itself.
 */
#include "base/crypto/random.h"

#include <array>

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

namespace {

constexpr size_t kUuidBytes = 16;

std::string UuidText(std::string bytes) {
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // the variant of RFC 4122
  std::string text = HexEncode(bytes);
  // Each position counts the dashes already put in, so they must go in from left to right.
  for (const size_t position : {8U, 13U, 18U, 23U}) text.insert(position, 1, '-');
  return text;
}

// Hands out each byte once.
class RandomStore {
 public:
  std::string Take(size_t count) {
    // A refill drops what is left. 4096 bytes last for 256 UUIDs; `count` must not exceed kSize.
    if (kSize - used_ < count) {
      openssl::Require(
          RAND_bytes_ex(nullptr, reinterpret_cast<unsigned char*>(bytes_.data()), kSize, 0) == 1);
      used_ = 0;
    }
    std::string taken(bytes_.data() + used_, count);
    used_ += count;
    return taken;
  }

 private:
  static constexpr size_t kSize = 4096;
  std::array<char, kSize> bytes_{};
  size_t used_ = kSize;
};

}  // namespace

std::string NewUuid() { return UuidText(RandomBytes(kUuidBytes)); }

std::string NewFrequentUuid() {
  thread_local RandomStore store;
  return UuidText(store.Take(kUuidBytes));
}

std::string ShortId(std::string_view prefix, size_t length) {
  return std::string(prefix) + NewUuid().substr(0, length);
}

}  // namespace loom::crypto
