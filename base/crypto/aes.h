#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/result.h"

// AES-256. Every function fails on a key that is not kAesKeySize bytes long.
namespace loom::crypto {

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kGcmNonceSize = 12;

// Encrypts and authenticates. The result is a fresh nonce, the ciphertext and a 16-byte tag.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view plaintext);

// The length of AesGcmSeal's form of a message of `size` bytes.
size_t AesGcmSealedSize(size_t size);

// Seals a message that comes in pieces into AesGcmSeal's form, and appends that form to `out` in
// Base64 as it goes (Base64Encode's text), so that a long message is held neither sealed nor
// whole: only what the caller holds of it, and the text. `out` must outlive the sealer. Not
// thread-safe.
//
//   auto sealer = TRY(GcmBase64Sealer::Begin(key, text));
//   for (const auto piece : pieces) sealer.Add(piece);
//   sealer.Finish();
class GcmBase64Sealer {
 public:
  static Result<GcmBase64Sealer> Begin(std::string_view key, std::string& out);
  // With the caller's nonce, which must never seal a second message under the same key: for
  // checking the form against a known one.
  static Result<GcmBase64Sealer> Begin(std::string_view key, std::string_view nonce,
                                       std::string& out);

  GcmBase64Sealer(GcmBase64Sealer&&) noexcept;
  GcmBase64Sealer& operator=(GcmBase64Sealer&&) noexcept;
  ~GcmBase64Sealer();

  void Add(std::string_view piece);
  // Writes the tag. Nothing may be added after.
  void Finish();

 private:
  struct State;
  explicit GcmBase64Sealer(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// Undoes AesGcmSeal; fails when `sealed` was altered or made under another key.
Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed);

// Unauthenticated CBC, for peers that demand it. The data must be whole blocks: padding is the
// caller's business, since peers disagree about it.
Result<std::string> AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view data);
Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view data);

}  // namespace loom::crypto
