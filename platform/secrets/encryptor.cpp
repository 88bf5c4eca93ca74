/*
 * Derives the key once, then seals text with a nonce in front and encodes it as Base64; decryption
 * undoes these steps in reverse.
 */
#include "platform/secrets/encryptor.h"

#include "base/crypto/aes.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"

namespace loom::platform::secrets {

Result<Encryptor> Encryptor::New(std::string_view secret) {
  if (secret.empty()) return Errorf("加密密钥不能为空");
  return Encryptor(crypto::Sha256(secret));
}

Result<std::string> Encryptor::Encrypt(std::string_view plaintext) const {
  if (plaintext.empty()) return "";
  return crypto::Base64Encode(TRY(crypto::AesGcmSeal(key_, plaintext)));
}

size_t Encryptor::MaxPlaintextBytes(size_t stored) {
  constexpr size_t kTagSize = 16;
  // Dividing first drops an incomplete group: 124 characters give 93 bytes, less 12 of nonce and
  // 16 of tag leaves 65. Up to 28 bytes yield 0, as the unsigned subtraction would wrap.
  const size_t sealed = stored / 4 * 3;  // Base64 writes four characters for each three bytes.
  return sealed > crypto::kGcmNonceSize + kTagSize ? sealed - crypto::kGcmNonceSize - kTagSize : 0;
}

Result<std::string> Encryptor::Decrypt(std::string_view stored) const {
  if (stored.empty()) return "";
  const std::string sealed = TRY(crypto::Base64Decode(stored));
  if (sealed.size() < crypto::kGcmNonceSize) return Errorf("密文长度不足");
  return crypto::AesGcmOpen(key_, sealed);
}

std::string Encryptor::DecryptSecret(std::string_view stored) const {
  return Decrypt(stored).value_or(std::string(stored));
}

}  // namespace loom::platform::secrets
