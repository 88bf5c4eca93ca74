#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/core/result.h"

namespace loom::platform::secrets {

// Protects the instances' stored secrets with AES-256-GCM. Empty text stands for no secret in both
// directions. Thread-safe.
class Encryptor {
 public:
  // The key is the SHA-256 of `secret`, which must not be empty.
  static Result<Encryptor> New(std::string_view secret);

  // Base64 of a fresh nonce, the ciphertext and its tag.
  Result<std::string> Encrypt(std::string_view plaintext) const;
  // The most bytes of plaintext whose encrypted form takes no more than `stored` characters.
  static size_t MaxPlaintextBytes(size_t stored);
  Result<std::string> Decrypt(std::string_view stored) const;
  // What does not decrypt is taken as it stands: older rows hold their secret in the clear.
  std::string DecryptSecret(std::string_view stored) const;

 private:
  explicit Encryptor(std::string key) : key_(std::move(key)) {}

  std::string key_;
};

}  // namespace loom::platform::secrets
