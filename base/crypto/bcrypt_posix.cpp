/*
 * Hashes and checks passwords with bcrypt through libcrypt's reentrant calls. Both public
 * functions end in Crypt: one passes a new random salt, the other the stored hash, whose salt and
 * cost make the computation repeatable.
 */
#include "base/crypto/bcrypt.h"

#include <crypt.h>

#include <array>
#include <memory>

#include "base/crypto/digest.h"
#include "base/crypto/random.h"

namespace loom::crypto {
namespace {

constexpr size_t kMaxPasswordBytes = 72;
constexpr int kSaltBytes = 16;

// `setting` is a salt, or a whole hash whose salt is to be used.
Result<std::string> Crypt(std::string_view password, const std::string& setting) {
  if (password.size() > kMaxPasswordBytes) {
    return Errorf("bcrypt: password length exceeds {} bytes", kMaxPasswordBytes);
  }
  // The C string would end there, so "secret" and "secret\0x" would hash alike.
  if (password.contains('\0')) return Errorf("bcrypt: password holds a NUL byte");
  // On the heap because crypt_data is large. The result points into it, hence the copy returned
  // below.
  const auto scratch = std::make_unique<crypt_data>();
  const char* const hash =
      crypt_rn(std::string(password).c_str(), setting.c_str(), scratch.get(), sizeof(crypt_data));
  if (hash == nullptr) return Errorf("bcrypt: hashing failed");
  return std::string(hash);
}

}  // namespace

Result<std::string> BcryptHash(std::string_view password, unsigned cost) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  if (crypt_gensalt_rn("$2b$", cost, RandomBytes(kSaltBytes).data(), kSaltBytes, setting.data(),
                       setting.size()) == nullptr) {
    return Errorf("bcrypt: cost {} is out of range", cost);
  }
  return Crypt(password, setting.data());
}

bool BcryptMatches(std::string_view hash, std::string_view password) {
  // Keeps out the other hash formats that libcrypt understands.
  if (!hash.starts_with("$2")) return false;
  const auto computed = Crypt(password, std::string(hash));
  return computed && ConstantTimeEqual(*computed, hash);
}

}  // namespace loom::crypto
