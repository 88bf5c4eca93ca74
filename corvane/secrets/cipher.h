#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::corvane::secrets {

// Protects the secrets that the engine stores (connector credentials, webhook tokens, grant
// secrets) under one master key that lies outside the database. One serves the whole process.
// Thread-safe.
//
// The key is loaded at its first use: from QX_CONNECTOR_ENCRYPT_KEY, else from the key file, which
// is created only when it does not exist. A failure to load it is final.
inline constexpr std::string_view kDefaultKeyFile = ".connector-key";

class Cipher {
 public:
  explicit Cipher(std::string key_file = std::string(kDefaultKeyFile));

  // "enc::" and Base64 of the AES-256-GCM form. Empty text stays empty.
  Result<std::string> EncryptString(std::string_view plaintext) const;
  // The same, letting go of the plaintext once it is sealed, so that a long text is not held
  // beside both its sealed and its encoded form.
  Result<std::string> EncryptTaken(std::string plaintext) const;
  // Text without the "enc::" prefix is returned unchanged.
  Result<std::string> DecryptString(std::string_view text) const;

 private:
  const Result<std::string>& MasterKey() const;
  // Empties `spent`, where it is given and holds the plaintext, once the plaintext is sealed.
  Result<std::string> Encrypt(std::string_view plaintext, std::string* spent) const;

  const std::string key_file_;
  mutable std::once_flag key_loaded_;
  mutable Result<std::string> key_;
};

}  // namespace loom::corvane::secrets
