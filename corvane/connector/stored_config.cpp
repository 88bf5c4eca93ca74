#include "corvane/connector/stored_config.h"

#include <optional>
#include <utility>

#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

// Long values are written into the stored text in pieces of this size.
constexpr size_t kPieceBytes = 256 * 1024;

// Judged by the key as it is stored: the database keeps no NUL, so "to\0ken" is kept as "token".
bool IsCredentialKey(std::string_view key) {
  std::string name = ToLower(key);
  std::erase(name, '\0');
  return ContainsAny(name, {"token", "key", "secret", "password"}) ||
         IsOneOf(name, {"webhook_url", "proxy_url"});
}

bool IsSealed(const Json::Member& member) {
  return member.value.IsString() && IsCredentialKey(member.key);
}

}  // namespace

size_t EncryptedConfigSize(const Json& config) {
  size_t size = config.ExactEncodedSize();
  if (!config.IsObject()) return size;
  for (const Json::Member& member : config.members()) {
    if (!IsSealed(member)) continue;
    size += 2 + secrets::Cipher::EncryptedSize(member.value.StringView().size());
    size -= member.value.ExactEncodedSize();
  }
  return size;
}

Result<void> EncryptConfigTo(const secrets::Cipher& cipher, const Json& config,
                             const secrets::Cipher::Sink& sink) {
  if (!config.IsObject()) return sink(config.Encode());
  // As Encode writes an object; what lies between credentials is handed on a piece at a time.
  std::string text = "{";
  std::optional<Error> refused;
  const auto append = [&](std::string_view piece) {
    text += piece;
    if (text.size() < kPieceBytes) return true;
    if (auto handed = sink(text); !handed) refused = handed.error();
    text.clear();
    return !refused;
  };
  for (const Json::Member& member : config.members()) {
    if (&member != config.members().data()) text += ',';
    text += Json(member.key).Encode();
    text += ':';
    if (IsSealed(member)) {
      text += '"';
      TRY(sink(std::exchange(text, {})));
      TRY(cipher.EncryptTo(member.value.StringView(), sink), "encrypt field {}", member.key);
      text += '"';
    } else if (!member.value.EncodeInPieces(kPieceBytes, append)) {
      return *refused;
    }
  }
  text += '}';
  return sink(text);
}

Result<std::string> EncryptConfigMap(const secrets::Cipher& cipher, const Json& config) {
  // The text is sized once, and each credential is sealed straight into it, so that a long one
  // is held in the clear and as its text, and never in a form between.
  std::string text;
  text.reserve(EncryptedConfigSize(config));
  TRY(EncryptConfigTo(cipher, config, [&text](std::string_view piece) -> Result<void> {
    text += piece;
    return {};
  }));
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
