/*
 * Small helpers that let callers treat blank, malformed or oversized column text without handling
 * errors.
 */
#include "corvane/onboard/json_text.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::onboard {

// Only outer white space is ignored: " {} " is blank, "{ }" is not.
bool IsBlankJson(std::string_view text) { return IsOneOf(Trim(text), {"", "{}", "[]", "null"}); }

std::string JsonOr(std::string_view text, std::string_view when_blank) {
  return std::string(IsBlankJson(text) ? when_blank : text);
}

JsonMap ParseJsonObject(std::string_view text) { return json::DecodeOr<JsonMap>(text); }

std::string FirstText(const JsonMap& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto member = object.find(key);
    if (member == object.end()) continue;
    if (std::string text = Trim(member->second.String()); !text.empty()) return text;
  }
  return "";
}

std::string ClampInjectedText(std::string_view text) {
  constexpr size_t kMaxBytes = 512'000;
  constexpr std::string_view kCutNote = "\n…（内容超长已截断）";
  if (text.size() <= kMaxBytes) return std::string(text);
  // The note takes 31 bytes, so a longer text keeps at most 511969 of its own; one of exactly
  // 512000 passes whole.
  return CutBytes(text, kMaxBytes - kCutNote.size(), kCutNote);
}

}  // namespace loom::corvane::onboard
