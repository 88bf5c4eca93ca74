#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace loom::crypto {

// MD5 and SHA-1 are here for the peers and stored fingerprints that use them, not for security.
enum class Algorithm { kMd5, kSha1, kSha256, kSha384, kSha512 };

// A digest of data that arrives in pieces. Not thread-safe.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);

  Hasher& Update(std::string_view bytes);
  // The raw digest. The hasher is spent afterwards.
  std::string Finish();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> state_;
};

// Raw digests.
std::string Sha256(std::string_view bytes);
std::string HmacSha1(std::string_view key, std::string_view message);
std::string HmacSha256(std::string_view key, std::string_view message);
std::string HmacSha384(std::string_view key, std::string_view message);
std::string HmacSha512(std::string_view key, std::string_view message);

// Digests in lower-case hex.
std::string Md5Hex(std::string_view bytes);
std::string Sha1Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
std::string HmacSha256Hex(std::string_view key, std::string_view message);
// That of the parts one after another, without making a copy of them all.
std::string HmacSha256Hex(std::string_view key, std::initializer_list<std::string_view> parts);

// Compares secrets in a time that depends on their length only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace loom::crypto
