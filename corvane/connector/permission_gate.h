#pragma once

#include <optional>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "corvane/connector/permission_chain.h"
#include "corvane/connector/rate_window.h"

namespace loom::corvane::connector {

// Gathers what the permission chain must know about a call, and asks it. Refused calls count
// towards rates and quotas too. Thread-safe.
class PermissionGate {
 public:
  PermissionGate(db::Database db, const Clock& clock);

  // `call` is the audit row that has just been written for `request`; `rate_limit` is the one
  // that the connector's configuration sets.
  PermissionResult Check(const Context& ctx, const ExecuteRequest& request,
                         const model::Connector& connector, RateLimitRule rate_limit,
                         const model::ConnectorAuditLog& call);

 private:
  Result<std::optional<AgentConnectorAuth>> LookupAgentAuth(
      const Context& ctx, const model::ConnectorAuditLog& call) const;
  db::Query<model::ConnectorAuditLog> EarlierToday(const Context& ctx,
                                                   const model::ConnectorAuditLog& call) const;

  const db::Database db_;
  const Clock& clock_;
  RateWindow window_;
};

}  // namespace loom::corvane::connector
