/*
 * Settles which project a request may act on, and records the changes made there. Both take the
 * project from VerifiedProjectID, so the id in the path can never choose it.
 */
#include "corvane/handler/autoops/scope.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::handler {

Result<std::string> MustProjectID(const Request& request) {
  const std::string project_id = VerifiedProjectID(request);
  if (project_id.empty()) return Fail(kErrUnauthorized);
  const std::string named = request.Param("id");
  // A route without an id in its path passes; one that has it must repeat the verified project.
  if (!named.empty() && named != project_id) return Fail(kErrForbidden);
  return project_id;
}

std::string AuditOperator(const Request& request) {
  return FirstNonEmpty({RequestOperator(request), "anonymous"});
}

void AppendChangeLog(const db::Database& db, const Request& request, AuditEntry entry) {
  // The action doubles as the reason, and an operator named by the entry goes before the request's
  // own.
  model::ChangeLog row{
      .project_id = VerifiedProjectID(request),
      .entity_type = entry.entity_type,
      .entity_id = entry.entity_id,
      .action = entry.action,
      .detail = entry.detail.IsNull() ? "{}" : std::move(entry.detail).Encode(),
      .reason = entry.action,
      .operator_ = FirstNonEmpty({entry.operator_name, AuditOperator(request)}),
  };
  log::WarnIfFailed(db.Create(request.context().Detached(), row), "appendChangeLog failed",
                    {{"project_id", row.project_id}, {"entity_type", row.entity_type}});
}

}  // namespace loom::corvane::handler
