#include "corvane/connector/stored_config.h"

#include <tuple>

#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

// Long values are written into the stored text in pieces of this size.
constexpr size_t kPieceBytes = 256 * 1024;

bool IsCredentialKey(std::string_view key) {
  const std::string name = ToLower(key);
  return ContainsAny(name, {"token", "key", "secret", "password"}) ||
         IsOneOf(name, {"webhook_url", "proxy_url"});
}

}  // namespace

Result<std::string> EncryptConfigMap(const secrets::Cipher& cipher, const Json& config) {
  if (!config.IsObject()) return config.Encode();
  const auto sealed = [](const Json::Member& member) {
    return member.value.IsString() && IsCredentialKey(member.key);
  };
  // The text is sized once, and each credential is sealed straight into it, so that a long one
  // is held in the clear and as its text, and never in a form between.
  size_t size = config.ExactEncodedSize();
  for (const Json::Member& member : config.members()) {
    if (!sealed(member)) continue;
    size += 2 + secrets::Cipher::EncryptedSize(member.value.StringView().size());
    size -= member.value.ExactEncodedSize();
  }
  std::string text;
  text.reserve(size);
  const auto append = [&text](std::string_view piece) {
    text += piece;
    return true;
  };
  // As Encode writes an object.
  text += '{';
  for (const Json::Member& member : config.members()) {
    if (&member != config.members().data()) text += ',';
    text += Json(member.key).Encode();
    text += ':';
    if (sealed(member)) {
      text += '"';
      TRY(cipher.EncryptInto(member.value.StringView(), text), "encrypt field {}", member.key);
      text += '"';
    } else {
      std::ignore = member.value.EncodeInPieces(kPieceBytes, append);
    }
  }
  text += '}';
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
