#pragma once

#include <cstddef>
#include <functional>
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

  // Hands a plaintext to the sink in pieces; false where it could not be made.
  using Pieces = std::function<bool(const std::function<bool(std::string_view)>& sink)>;

  // "enc::" and Base64 of the AES-256-GCM form. Empty text stays empty. The text is written as
  // the plaintext is sealed, so that a long one is held beside its text alone.
  Result<std::string> EncryptString(std::string_view plaintext) const;
  // Appends EncryptString's text to `out`, which is left as it was on failure.
  Result<void> EncryptInto(std::string_view plaintext, std::string& out) const;
  // EncryptString's text of the plaintext that `write` gives in pieces, `size` bytes in all (the
  // text is sized by it), so that a long plaintext need never be held whole.
  Result<std::string> EncryptPieces(size_t size, const Pieces& write) const;
  // Hands EncryptString's text of `plaintext` to `sink` as it is sealed, in pieces, so that a long
  // one is held in the clear alone. On failure the sink may have had a part of it.
  using Sink = std::function<Result<void>(std::string_view piece)>;
  Result<void> EncryptTo(std::string_view plaintext, const Sink& sink) const;
  // The length of EncryptString's text of a plaintext of `size` bytes.
  static size_t EncryptedSize(size_t size);
  // Text without the "enc::" prefix is returned unchanged.
  Result<std::string> DecryptString(std::string_view text) const;

 private:
  const Result<std::string>& MasterKey() const;
  // Appends the text of what `write` gives to `out`; nothing where it gives nothing. With a
  // `drain`, `out` is handed to it and emptied whenever it has grown past a piece, and at the end.
  Result<void> Encrypt(const Pieces& write, std::string& out, const Sink* drain = nullptr) const;

  const std::string key_file_;
  mutable std::once_flag key_loaded_;
  mutable Result<std::string> key_;
};

}  // namespace loom::corvane::secrets
