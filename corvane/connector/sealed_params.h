// The parameters of a held write rest in its audit row, encrypted and beside their digest, so that
// an approval runs exactly what was asked or nothing at all.
#pragma once

#include <optional>
#include <string>

#include "base/json/json.h"
#include "corvane/model/connector.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::connector {

// The row's `params_sha256`.
std::string ParamsDigest(const Json& params);

// The row's `raw_request`. A failure is logged and gives none, so the approval will refuse.
std::optional<std::string> SealAuditRawParams(const secrets::Cipher& cipher, const Json& params);
// The same, letting go of the parameters as they are sealed, so that long ones are not held
// beside their sealed text: `params` is left without its texts.
std::optional<std::string> SealAuditRawParams(const secrets::Cipher& cipher, Json&& params);

// Fails on any doubt, with a text that begins with "legacy_redacted_snapshot", "params_drift" or
// "params_malformed".
Result<Json> ResolveAuditRawParams(const secrets::Cipher& cipher,
                                   const model::ConnectorAuditLog& call);

}  // namespace loom::corvane::connector
