// What every family of auto-ops routes shares.
#pragma once

#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/handler/handler.h"  // IWYU pragma: export

namespace loom::corvane::handler {

// Below the signed API: `groups.api.Group(kAutoOpsPrefix, this)`.
inline constexpr std::string_view kAutoOpsPrefix = "/projects/:id/autoops";

// The verified project, with which every route begins. Code 2000 without one, and 3000 when the
// path names another.
Result<std::string> MustProjectID(const Request& request);

// The request's operator as audit rows name it: "anonymous" when there is none.
std::string AuditOperator(const Request& request);

struct AuditEntry {
  std::string entity_type;
  std::string entity_id;
  std::string action;
  Json detail;                // An object, or null for none.
  std::string operator_name;  // Empty for the request's own.
};

// Adds a row to the verified project's change log, even if the client has left. A failure is only
// logged. The detail's texts are let go of as it is encoded.
void AppendChangeLog(const db::Database& db, const Request& request, AuditEntry entry);

}  // namespace loom::corvane::handler
