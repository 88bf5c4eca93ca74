/*
 * Checks that secret keys and credentials are masked while look-alikes stay as they were, and that
 * both ways of redacting JSON give the same text.
 */
#include "corvane/connector/redaction.h"

#include <gtest/gtest.h>

namespace loom::corvane::connector {
namespace {

TEST(RedactSensitive, MasksSecretKeysAtAnyDepth) {
  const Json given{
      {"Api-Key", "k"},
      {"keyword", "kept"},
      {"secret", {{"nested", 1}}},
      {"items", Json::Array({Json{{"bot_token", "t"}, {"note", "password=12345678"}}})}};
  EXPECT_EQ(RedactSensitive(given).Encode(),
            R"({"Api-Key":"***","keyword":"kept","secret":"***",)"
            R"("items":[{"bot_token":"***","note":"password=12345678"}]})");
}

TEST(EncodeRedacted, WritesWhatRedactingGives) {
  // The list under "Auth" is masked whole, while "token" as a list item is no key and stays.
  const Json given{{"params", {{"Auth", Json::Array({1})}, {"text", std::string(4096, 'x')}}},
                   {"list", Json::Array({Json{{"api_key", "k"}}, "token"})}};
  EXPECT_EQ(EncodeRedacted(given), RedactSensitive(given).Encode());
}

TEST(RedactSecretText, MasksCredentialsOnly) {
  // The value "abc" is too short for the key-value pattern, so the query pattern alone masks it.
  // "bearer abc" stays because a credential needs eight characters, and 1234567 because "id" is no
  // secret key.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"dial postgres://ann:hunter2@db:5432/x", "dial postgres://ann:***@db:5432/x"},
      {"GET /send?access_token=abc&page=2", "GET /send?access_token=***&page=2"},
      {"sent BEARER  0123456789, bearer abc", "sent BEARER ***, bearer abc"},
      {R"({"password": "12345678", "id": 1234567})", R"({"password": "***", "id": 1234567})"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(RedactSecretText(text), masked);
}

}  // namespace
}  // namespace loom::corvane::connector
