#include "corvane/connector/stored_config.h"

#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

bool IsCredentialKey(std::string_view key) {
  const std::string name = ToLower(key);
  return ContainsAny(name, {"token", "key", "secret", "password"}) ||
         IsOneOf(name, {"webhook_url", "proxy_url"});
}

}  // namespace

Result<std::string> EncryptConfigMap(const secrets::Cipher& cipher, Json config) {
  for (auto& [key, value] : config.members()) {
    if (!value.IsString() || !IsCredentialKey(key)) continue;
    value = TRY(cipher.EncryptString(value.String()), "encrypt field {}", key);
  }
  return config.Encode();
}

Result<Json> DecryptConfigMap(const secrets::Cipher& cipher, std::string_view stored) {
  if (stored.empty()) return Json::Object();
  Json config = TRY(json::Decode<JsonMap>(stored));
  for (auto& [key, value] : config.members()) {
    if (!value.IsString()) continue;
    if (auto plain = cipher.DecryptString(value.String())) value = std::move(*plain);
  }
  return config;
}

}  // namespace loom::corvane::connector
