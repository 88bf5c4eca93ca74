#include "corvane/connector/stored_config.h"

#include <utility>
#include <vector>

#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

bool IsCredentialKey(std::string_view key) {
  const std::string name = ToLower(key);
  return ContainsAny(name, {"token", "key", "secret", "password"}) ||
         IsOneOf(name, {"webhook_url", "proxy_url"});
}

}  // namespace

Result<std::string> EncryptConfigMap(const secrets::Cipher& cipher, Json& config) {
  std::vector<std::pair<Json*, Json>> plain;  // Each sealed value, and what it was.
  const auto unseal = [&plain] {
    for (auto& [value, was] : plain) *value = std::move(was);
  };
  for (auto& [key, value] : config.members()) {
    if (!value.IsString() || !IsCredentialKey(key)) continue;
    auto sealed = cipher.EncryptString(value.StringView());
    if (!sealed) {
      unseal();
      return sealed.error().Wrap("encrypt field {}", key);
    }
    plain.emplace_back(&value, std::exchange(value, Json(std::move(*sealed))));
  }
  std::string text = config.Encode();
  unseal();
  return text;
}

Result<Json> DecryptConfigMap(const secrets::Cipher& cipher, std::string_view stored) {
  if (stored.empty()) return Json::Object();
  Json config = TRY(json::Decode<JsonMap>(stored));
  OpenConfigMembers(cipher, config);
  return config;
}

void OpenConfigMembers(const secrets::Cipher& cipher, Json& config) {
  for (auto& [key, value] : config.members()) {
    if (!value.IsString()) continue;
    if (auto plain = cipher.DecryptString(value.String())) value = std::move(*plain);
  }
}

}  // namespace loom::corvane::connector
