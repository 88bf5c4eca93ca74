#include "corvane/connector/stored_config.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "base/json/object_members.h"

namespace loom::corvane::connector {
namespace {

using json::ObjectMembers;

// What lies between credentials is handed on in pieces of at most this size.
constexpr size_t kPieceBytes = 256 * 1024;
// A text taken from a configuration is moved out of it, rather than copied, from this length on,
// where it is most of the configuration.
constexpr size_t kMovedText = 64 * 1024;

// Judged by the key as it is stored: the database keeps no NUL, so "to\0ken" is kept as "token".
bool IsCredentialKey(std::string_view key) {
  std::string name = ToLower(key);
  std::erase(name, '\0');
  return ContainsAny(name, {"token", "key", "secret", "password"}) ||
         IsOneOf(name, {"webhook_url", "proxy_url"});
}

bool IsSealed(const ObjectMembers::Member& member) {
  return member.value.starts_with('"') && IsCredentialKey(member.Key());
}

// The text of a member's string value as read: where it reads as it is written, a view of it;
// else read into `read`.
std::string_view PlainText(const ObjectMembers::Member& member, std::string& read) {
  if (const auto plain = json::UnescapedText(member.value)) return *plain;
  read = Json::ParseOrNull(member.value).TakeString();
  return read;
}

}  // namespace

size_t EncryptedConfigSize(std::string_view config) {
  size_t size = config.size();
  for (ObjectMembers members(config); const auto member = members.Next();) {
    if (!IsSealed(*member)) continue;
    std::string read;
    size += 2 + secrets::Cipher::EncryptedSize(PlainText(*member, read).size());
    size -= member->value.size();
  }
  return size;
}

Result<void> EncryptConfigTo(const secrets::Cipher& cipher, std::string_view config,
                             const secrets::Cipher::Sink& sink) {
  // What lies between one credential and the next is handed on as it stands.
  const auto hand = [&](std::string_view text) -> Result<void> {
    for (size_t at = 0; at < text.size(); at += kPieceBytes) {
      TRY(sink(text.substr(at, kPieceBytes)));
    }
    return {};
  };
  size_t handed = 0;
  for (ObjectMembers members(config); const auto member = members.Next();) {
    if (!IsSealed(*member)) continue;
    const size_t value_at = member->end - member->value.size();
    TRY(hand(config.substr(handed, value_at + 1 - handed)));  // up to the opening quote
    std::string read;
    TRY(cipher.EncryptTo(PlainText(*member, read), sink), "encrypt field {}", member->Key());
    handed = member->end - 1;  // from the closing quote
  }
  return hand(config.substr(handed));
}

Result<std::string> EncryptConfigMap(const secrets::Cipher& cipher, std::string_view config) {
  // The text is sized once, and each credential is sealed straight into it.
  std::string text;
  text.reserve(EncryptedConfigSize(config));
  TRY(EncryptConfigTo(cipher, config, [&text](std::string_view piece) -> Result<void> {
    text += piece;
    return {};
  }));
  return text;
}

namespace {

// A setting as a builder is given it. Builders read their settings as texts, numbers and flags,
// which an object or list is none of whatever it holds, so one is given empty: however many
// members it holds, it is never built.
Json SettingOf(std::string_view value) {
  if (value.starts_with('{')) return Json::Object();
  if (value.starts_with('[')) return Json::Array();
  return Json::ParseOrNull(value);
}

// The members of `config` whose keys are among `keys`, each as SettingOf gives it. With `owner`,
// which holds the text, a long text among them that is most of the configuration, and so of the
// room that it keeps, is moved out of it rather than copied, once the other members have been
// read.
Json ConfigMembers(std::string_view config, std::span<const std::string> keys,
                   std::string* owner = nullptr) {
  std::vector<Json::Member> taken;
  std::optional<std::pair<size_t, std::string_view>> moved;  // Which member, and its text.
  for (ObjectMembers members(config); const auto member = members.Next();) {
    std::string key = member->Key();
    if (std::ranges::find(keys, key) == keys.end()) continue;
    const std::string_view value = member->value;
    const auto text = json::UnescapedText(value);
    if (owner != nullptr && text && text->size() >= kMovedText &&
        2 * value.size() >= config.size()) {
      moved.emplace(taken.size(), *text);
      taken.push_back({.key = std::move(key), .value = Json()});
    } else {
      taken.push_back({.key = std::move(key), .value = SettingOf(value)});
    }
  }
  if (moved) {
    const auto [index, text] = *moved;
    const size_t at = static_cast<size_t>(text.data() - config.data());
    owner->resize(at + text.size());
    owner->erase(0, at);
    taken[index].value = Json(std::exchange(*owner, {}));
  }
  return Json::FromMembers(std::move(taken));
}

}  // namespace

Json TakeConfigMembers(std::string config, std::span<const std::string> keys) {
  return ConfigMembers(config, keys, &config);
}

Result<Json> DecryptConfigMembers(const secrets::Cipher& cipher, std::string_view stored,
                                  std::span<const std::string> keys) {
  if (stored.empty()) return Json::Object();
  TRY(json::Check(stored));
  if (!TrimmedView(stored).starts_with('{')) return json::Decode<JsonMap>(stored).error();
  Json config = ConfigMembers(stored, keys);
  OpenConfigMembers(cipher, config);
  return config;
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
