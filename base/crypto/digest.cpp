/*
 * Computes digests and HMACs with OpenSSL's EVP interface. Plain digests run through Hasher and
 * MACs through Hmac; the public functions choose an algorithm and, where asked, turn the raw bytes
 * into hex. The algorithm handles are fetched on first use and then shared by all threads, while
 * each computation has a context of its own.
 */
#include "base/crypto/digest.h"

#include <array>
#include <memory>
#include <span>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/crypto/encoding.h"
#include "base/crypto/openssl.h"

namespace loom::crypto {
namespace {

using openssl::Buffer;
using openssl::Bytes;
using openssl::Require;

// In the order of Algorithm.
constexpr std::array kMethodNames = {"MD5", "SHA1", "SHA2-256", "SHA2-384", "SHA2-512"};

// Fetched once for each algorithm: a digest that is set up by its legacy handle looks the
// algorithm up again every time, which costs as much as hashing a short message.
const EVP_MD* MethodOf(Algorithm algorithm) {
  // The language runs this initializer once, even when threads arrive together. The handles are
  // never freed, so they stay valid for the life of the process.
  static const std::array<const EVP_MD*, kMethodNames.size()> methods = [] {
    std::array<const EVP_MD*, kMethodNames.size()> fetched{};
    for (size_t i = 0; i < kMethodNames.size(); ++i) {
      fetched[i] = EVP_MD_fetch(nullptr, kMethodNames[i], nullptr);
      Require(fetched[i] != nullptr);
    }
    return fetched;
  }();
  // The enumerator is the index, so a new Algorithm needs its name at the same position in
  // kMethodNames.
  return methods.at(static_cast<size_t>(algorithm));
}

std::string Digest(Algorithm algorithm, std::string_view bytes) {
  return Hasher(algorithm).Update(bytes).Finish();
}

// Fetched once: looking the algorithm up is most of the cost of a short message's MAC.
EVP_MAC& HmacMethod() {
  static EVP_MAC* const method = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  Require(method != nullptr);
  return *method;
}

std::string Hmac(Algorithm algorithm, std::string_view key,
                 std::span<const std::string_view> parts) {
  const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> state(
      EVP_MAC_CTX_new(&HmacMethod()), EVP_MAC_CTX_free);
  // A copy, because the parameter takes a pointer to non-const characters. It must live until
  // EVP_MAC_init has read it.
  std::string digest(EVP_MD_get0_name(MethodOf(algorithm)));
  // A length of 0 makes OpenSSL measure the name itself, and the end marker is what stops it
  // reading the array.
  const std::array params{OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                          OSSL_PARAM_construct_end()};
  Require(state && EVP_MAC_init(state.get(), Bytes(key), key.size(), params.data()) == 1);
  // Nothing marks where one part ends: "ab", "c" gives the same MAC as "a", "bc". Callers to whom
  // the boundaries matter must pass separators as parts.
  for (const std::string_view part : parts) {
    Require(EVP_MAC_update(state.get(), Bytes(part), part.size()) == 1);
  }
  // Room for the largest digest, cut to the real size afterwards: 64 bytes become 32 for SHA-256
  // and 20 for SHA-1.
  std::string mac(EVP_MAX_MD_SIZE, '\0');
  size_t size = 0;
  Require(EVP_MAC_final(state.get(), Buffer(mac), &size, mac.size()) == 1);
  mac.resize(size);
  return mac;
}

std::string Hmac(Algorithm algorithm, std::string_view key, std::string_view message) {
  // The span points at the parameter itself, which outlives the call.
  return Hmac(algorithm, key, std::span(&message, 1));
}

}  // namespace

Hasher::Hasher(Algorithm algorithm) : state_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  Require(state_ && EVP_DigestInit_ex(state_.get(), MethodOf(algorithm), nullptr) == 1);
}

// Returns the hasher so that calls can be chained, as Digest does.
Hasher& Hasher::Update(std::string_view bytes) {
  Require(EVP_DigestUpdate(state_.get(), bytes.data(), bytes.size()) == 1);
  return *this;
}

std::string Hasher::Finish() {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned size = 0;
  Require(EVP_DigestFinal_ex(state_.get(), Buffer(digest), &size) == 1);
  digest.resize(size);
  return digest;
}

std::string Sha256(std::string_view bytes) { return Digest(Algorithm::kSha256, bytes); }

std::string HmacSha1(std::string_view key, std::string_view message) {
  return Hmac(Algorithm::kSha1, key, message);
}

std::string HmacSha256(std::string_view key, std::string_view message) {
  return Hmac(Algorithm::kSha256, key, message);
}

std::string HmacSha384(std::string_view key, std::string_view message) {
  return Hmac(Algorithm::kSha384, key, message);
}

std::string HmacSha512(std::string_view key, std::string_view message) {
  return Hmac(Algorithm::kSha512, key, message);
}

std::string Md5Hex(std::string_view bytes) { return HexEncode(Digest(Algorithm::kMd5, bytes)); }

std::string Sha1Hex(std::string_view bytes) { return HexEncode(Digest(Algorithm::kSha1, bytes)); }

std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256(bytes)); }

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  return HexEncode(HmacSha256(key, message));
}

std::string HmacSha256Hex(std::string_view key, std::initializer_list<std::string_view> parts) {
  return HexEncode(Hmac(Algorithm::kSha256, key, parts));
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both.
  // Unequal lengths return at once; equal ones are compared to the end, wherever they differ.
  return a.size() == b.size() && CRYPTO_memcmp(Bytes(a), Bytes(b), a.size()) == 0;
}

}  // namespace loom::crypto
