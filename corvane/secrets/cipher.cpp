/*
 * Seals and opens stored secrets as prefixed Base64 text under one master key. The encrypting
 * methods all end in `Encrypt`, which feeds the plaintext to a sealer that appends to a string,
 * and either leaves the text there or drains it to a sink. `MasterKey` loads the key once, on
 * first need, and `DecryptString` shares it.
 */
#include "corvane/secrets/cipher.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/core/text.h"
#include "base/crypto/aes.h"
#include "base/crypto/encoding.h"
#include "base/crypto/random.h"
#include "base/os/environment.h"
#include "base/os/file.h"

namespace loom::corvane::secrets {
namespace {

constexpr std::string_view kEncryptedPrefix = "enc::";
// What a drained text is handed on in, at least.
constexpr size_t kDrainedBytes = 256 * 1024;
constexpr std::string_view kKeyVariable = "QX_CONNECTOR_ENCRYPT_KEY";

// Anything but Base64 of exactly the key's size counts as no key, so `LoadKey` then turns from the
// variable to the file.
std::optional<std::string> DecodeKey(std::string_view text) {
  auto key = crypto::Base64Decode(text);
  if (!key || key->size() != crypto::kAesKeySize) return std::nullopt;
  return *std::move(key);
}

// The key is given out only once it is on disk, so nothing is sealed under a key that would be
// lost.
Result<std::string> CreateKey(std::string_view key_file) {
  std::string key = crypto::RandomBytes(crypto::kAesKeySize);
  TRY(os::WriteFileExclusive(key_file, crypto::Base64Encode(key), os::kPrivateFileMode),
      "write key file");
  return key;
}

// A damaged file is never replaced: that would destroy every stored secret.
Result<std::string> LoadKey(std::string_view key_file) {
  if (auto key = DecodeKey(os::GetEnv(kKeyVariable))) return *std::move(key);
  const auto text = os::ReadFile(key_file);
  if (!text && text.error().Is(ErrorKind::kNotFound)) return CreateKey(key_file);
  if (auto key = DecodeKey(Trim(TRY(text, "read key file")))) return *std::move(key);
  return Errorf("key file {} does not hold {} bytes in Base64", key_file, crypto::kAesKeySize);
}

}  // namespace

Cipher::Cipher(std::string key_file) : key_file_(std::move(key_file)) {}

Result<std::string> Cipher::EncryptString(std::string_view plaintext) const {
  std::string text;
  TRY(EncryptInto(plaintext, text));
  return text;
}

Result<void> Cipher::EncryptInto(std::string_view plaintext, std::string& out) const {
  if (plaintext.empty()) return {};
  out.reserve(out.size() + EncryptedSize(plaintext.size()));
  return Encrypt([plaintext](const auto& sink) { return sink(plaintext); }, out);
}

Result<std::string> Cipher::EncryptPieces(size_t size, const Pieces& write) const {
  std::string text;
  text.reserve(EncryptedSize(size));
  TRY(Encrypt(write, text));
  return text;
}

Result<void> Cipher::EncryptTo(std::string_view plaintext, const Sink& sink) const {
  if (plaintext.empty()) return {};
  // Room for a piece, or for the whole text of a short plaintext: a configuration of many short
  // credentials seals each in little room rather than in a piece's.
  std::string out;
  // 256 KiB make about 341 KiB of Base64, so twice a piece holds one sealed piece and what ends
  // the text.
  out.reserve(std::min(2 * kDrainedBytes, EncryptedSize(plaintext.size())));
  return Encrypt([plaintext](const auto& to) { return to(plaintext); }, out, &sink);
}

size_t Cipher::EncryptedSize(size_t size) {
  if (size == 0) return 0;
  return kEncryptedPrefix.size() + crypto::Base64EncodedSize(crypto::AesGcmSealedSize(size));
}

// 600 KiB drained go in as 256, 256 and 88 KiB: the first two each push `out` past the bound and
// are handed on, the last waits for the final drain.
Result<void> Cipher::Encrypt(const Pieces& write, std::string& out, const Sink* drain) const {
  const std::string key = TRY(MasterKey());
  // `out` may already hold the caller's text, so a failure cuts it back to here instead of
  // clearing it.
  const size_t start = out.size();
  out += kEncryptedPrefix;
  auto sealer = crypto::GcmBase64Sealer::Begin(key, out);
  if (!sealer) {
    out.resize(start);
    return sealer.error();
  }
  size_t given = 0;
  std::optional<Error> drained;
  const bool written = write([&](std::string_view piece) {
    for (size_t at = 0; at < piece.size() && !drained; at += kDrainedBytes) {
      given += std::min(kDrainedBytes, piece.size() - at);
      sealer->Add(piece.substr(at, kDrainedBytes));
      if (drain == nullptr || out.size() < kDrainedBytes) continue;
      if (auto handed = (*drain)(out); !handed) drained = handed.error();
      out.clear();
    }
    // False tells the writer to stop, as further pieces would be skipped.
    return !drained;
  });
  // Checked first, because a refusing sink usually makes `write` return false too, and its own
  // error says more.
  if (drained) return *drained;
  // The prefix is already in `out`, so an empty plaintext has to take it back to stay empty.
  if (!written || given == 0) {
    out.resize(start);
    if (!written) return Errorf("the plaintext could not be written");
    return {};
  }
  sealer->Finish();
  if (drain != nullptr) {
    TRY((*drain)(out));
    out.clear();
  }
  return {};
}

Result<std::string> Cipher::DecryptString(std::string_view text) const {
  if (!text.starts_with(kEncryptedPrefix)) return std::string(text);
  const auto sealed =
      TRY(crypto::Base64Decode(text.substr(kEncryptedPrefix.size())), "base64 decode");
  const std::string key = TRY(MasterKey());
  // Checked before opening, as the sealed bytes must at least hold a nonce.
  if (sealed.size() < crypto::kGcmNonceSize) return Errorf("ciphertext too short");
  return TRY(crypto::AesGcmOpen(key, sealed), "gcm open");
}

// A failed load is stored like a key, so later calls get the same error without reading the file
// again.
const Result<std::string>& Cipher::MasterKey() const {
  std::call_once(key_loaded_, [this] { key_ = LoadKey(key_file_); });
  return key_;
}

}  // namespace loom::corvane::secrets
