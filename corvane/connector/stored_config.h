// A connector's configuration as it rests in the database: JSON text with encrypted credentials.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/json/json.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::connector {

// `config` is the text of an object, as json::EncodedObject keeps it. The stored text is the same
// with every text of a member whose key marks it as a credential, or as an address that may carry
// one, encrypted.
Result<std::string> EncryptConfigMap(const secrets::Cipher& cipher, std::string_view config);
// The same text handed to `sink` in pieces as it is written, each credential as it is sealed, so
// that neither the configuration nor a long credential is copied; and its length.
Result<void> EncryptConfigTo(const secrets::Cipher& cipher, std::string_view config,
                             const secrets::Cipher::Sink& sink);
size_t EncryptedConfigSize(std::string_view config);

// Of the object `config`, only the members whose keys are among `keys`, each a Json, in the
// order of the text; one that is an object or list is given empty, as builders read no setting
// as either. The rest, however many, is passed over unbuilt. The text is used up: the
// longest text among the members taken, where it reads as it is written, is moved out of it
// rather than copied.
Json TakeConfigMembers(std::string config, std::span<const std::string> keys);

// The members of the stored `config` whose keys are among `keys`, as DecryptConfigMap gives them
// but for an object or list, given empty as by TakeConfigMembers; the rest, however many, is
// passed over unbuilt. Fails where DecryptConfigMap does.
Result<Json> DecryptConfigMembers(const secrets::Cipher& cipher, std::string_view stored,
                                  std::span<const std::string> keys);

// Fails only when `stored` is no JSON object. A value that cannot be decrypted stays as it is.
Result<Json> DecryptConfigMap(const secrets::Cipher& cipher, std::string_view stored);

// Decrypts each text among the members of `config`, as DecryptConfigMap does.
void OpenConfigMembers(const secrets::Cipher& cipher, Json& config);

// The members that `Settings` declares, each a Json, as DecryptConfigMap gives them, or null where
// absent. The rest of the configuration, however long, is passed over: neither built nor
// decrypted. Fails where DecryptConfigMap does.
template <typename Settings>
Result<Json> DecryptConfigMembers(const secrets::Cipher& cipher, std::string_view stored) {
  Settings settings;
  if (!stored.empty()) TRY(json::DecodeInto(stored, settings));
  Json config = settings;
  OpenConfigMembers(cipher, config);
  return config;
}

}  // namespace loom::corvane::connector
