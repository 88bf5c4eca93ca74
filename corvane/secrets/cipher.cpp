#include "corvane/secrets/cipher.h"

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
constexpr std::string_view kKeyVariable = "QX_CONNECTOR_ENCRYPT_KEY";

std::optional<std::string> DecodeKey(std::string_view text) {
  auto key = crypto::Base64Decode(text);
  if (!key || key->size() != crypto::kAesKeySize) return std::nullopt;
  return *std::move(key);
}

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
  return Encrypt(plaintext, nullptr);
}

Result<std::string> Cipher::EncryptTaken(std::string plaintext) const {
  return Encrypt(plaintext, &plaintext);
}

Result<std::string> Cipher::Encrypt(std::string_view plaintext, std::string* spent) const {
  if (plaintext.empty()) return "";
  std::string encoded;
  {
    const std::string sealed = TRY(crypto::AesGcmSeal(TRY(MasterKey()), plaintext));
    if (spent != nullptr) std::string().swap(*spent);
    encoded = crypto::Base64Encode(sealed);
  }
  encoded.insert(0, kEncryptedPrefix);
  return encoded;
}

Result<std::string> Cipher::DecryptString(std::string_view text) const {
  if (!text.starts_with(kEncryptedPrefix)) return std::string(text);
  const auto sealed =
      TRY(crypto::Base64Decode(text.substr(kEncryptedPrefix.size())), "base64 decode");
  const std::string key = TRY(MasterKey());
  if (sealed.size() < crypto::kGcmNonceSize) return Errorf("ciphertext too short");
  return TRY(crypto::AesGcmOpen(key, sealed), "gcm open");
}

const Result<std::string>& Cipher::MasterKey() const {
  std::call_once(key_loaded_, [this] { key_ = LoadKey(key_file_); });
  return key_;
}

}  // namespace loom::corvane::secrets
