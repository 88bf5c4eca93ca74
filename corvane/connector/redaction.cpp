/*
 * Masks secrets in two ways: by key in JSON values, and by pattern in free text. Both ask
 * IsSensitiveKey about the keys they find and write the same mask. BuildAuditResponse joins them,
 * applying the first to a call's output and the second to its reason.
 */
#include "corvane/connector/redaction.h"

#include "base/core/regex.h"
#include "base/core/text.h"

namespace loom::corvane::connector {
namespace {

constexpr auto kMask = "***";

// The first group of `pair` is all that precedes the value, and the second is the key.
std::string MaskSensitivePairs(const Regex& pair, std::string_view text) {
  return pair.ReplaceEach(text, [](const Regex::Match& match) {
    return IsSensitiveKey(match[2]) ? match[1] + kMask : match[0];
  });
}

}  // namespace

bool IsSensitiveKey(std::string_view key) {
  std::string name = ToLower(key);
  std::erase_if(name, [](char c) { return std::string_view("_-. ").contains(c); });
  // The short words must match whole, or "keyword" and "author" would be masked. The longer ones
  // match anywhere, so "Api-Key", stripped to "apikey", is caught.
  return IsOneOf(name, {"key", "pwd", "authorization", "auth"}) ||
         ContainsAny(name, {"password", "passwd", "token", "secret", "apikey", "credential"});
}

Json RedactSensitive(Json value) {
  for (auto& [key, member] : value.members()) {
    // The value of a secret key goes as a whole, even if it is an object or a list.
    member = IsSensitiveKey(key) ? Json(kMask) : RedactSensitive(std::move(member));
  }
  for (Json& item : value.items()) item = RedactSensitive(std::move(item));
  return value;
}

std::string EncodeRedacted(const Json& value) { return value.EncodeMasked(&IsSensitiveKey, kMask); }

std::string RedactSecretText(std::string_view text) {
  static const Regex kUserInfo(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s/:@"']*):[^\s/@:"']*@)");
  static const Regex kQueryPair(R"(([?&]([A-Za-z_][A-Za-z0-9_.-]*)=)[^&\s"',;}\]]+)");
  static const Regex kScheme(R"((?i)\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,})");
  static const Regex kKeyValue(
      R"((([A-Za-z_][A-Za-z0-9_.-]{0,40})["']?\s*[:=]\s*["']?)[^\s"',;&}]{6,})");

  std::string masked = kUserInfo.ReplaceAll(text, R"(\1:***@)");
  masked = MaskSensitivePairs(kQueryPair, masked);
  masked = kScheme.ReplaceAll(masked, R"(\1 ***)");
  // Must follow the scheme pass: run first, it would turn "Authorization: Bearer abcdefgh12" into
  // "Authorization: *** abcdefgh12", and without the word "Bearer" the credential would no longer
  // be found.
  return MaskSensitivePairs(kKeyValue, masked);
}

std::string BuildAuditResponse(const Json& output, std::string_view reason) {
  // Null becomes an empty object, so that the error has a place to go.
  Json response = output.IsNull() ? Json::Object() : RedactSensitive(output);
  if (!reason.empty()) response.Set("error", RedactSecretText(reason));
  return response.Encode();
}

}  // namespace loom::corvane::connector
