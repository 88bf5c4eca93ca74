// A connector's configuration as it rests in the database: JSON text with encrypted credentials.
#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/json/json.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::connector {

// Encrypts every text whose key marks it as a credential, or as an address that may carry one.
// `config` is sealed where it lies while it is written, and given back as it was, so that a large
// configuration is not held twice.
Result<std::string> EncryptConfigMap(const secrets::Cipher& cipher, Json& config);

// Fails only when `stored` is no JSON object. A value that cannot be decrypted stays as it is.
Result<Json> DecryptConfigMap(const secrets::Cipher& cipher, std::string_view stored);

}  // namespace loom::corvane::connector
