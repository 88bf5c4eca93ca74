#pragma once

#include <cstddef>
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

// Undoes AesGcmSeal; fails when `sealed` was altered or made under another key.
Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed);

// Unauthenticated CBC, for peers that demand it. The data must be whole blocks: padding is the
// caller's business, since peers disagree about it.
Result<std::string> AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view data);
Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view data);

}  // namespace loom::crypto
