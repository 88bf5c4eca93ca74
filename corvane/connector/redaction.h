// Hides credentials in what is written to the audit trail or shown to a reviewer.
#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace loom::corvane::connector {

// Whether the value of `key` is a secret that is never shown.
bool IsSensitiveKey(std::string_view key);

// Replaces the value of every secret-looking key by "***", at any depth. Texts are not searched.
Json RedactSensitive(Json value);
// The text of RedactSensitive(value), written without a redacted copy of a value that may be long.
std::string EncodeRedacted(const Json& value);

// Masks passwords in URLs, secret query and key-value pairs, and bearer or basic credentials.
std::string RedactSecretText(std::string_view text);

// The JSON text of the redacted output, with the masked reason, if there is one, as its "error".
std::string BuildAuditResponse(const Json& output, std::string_view reason);

}  // namespace loom::corvane::connector
