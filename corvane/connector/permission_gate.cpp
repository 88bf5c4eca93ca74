/*
 * Gathers the facts about a connector call and hands them to RunFullPermissionCheck. The connector
 * row gives the status and the rules, the agent's binding gives its grant, the window gives the
 * recent arrivals, and the audit log gives the daily counts. The call is described by its own
 * audit row, whose id must be set beforehand because the counts take in the rows with smaller ids.
 */
#include "corvane/connector/permission_gate.h"

#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

// A failed count is logged and taken as 0, so a database error here does not stop the call.
int64_t CountOrZero(const db::Query<model::ConnectorAuditLog>& calls, std::string_view warning) {
  const auto count = calls.Count();
  return log::WarnIfFailed(count, warning) ? *count : 0;
}

}  // namespace

PermissionGate::PermissionGate(db::Database db, const Clock& clock)
    : db_(std::move(db)), clock_(clock), window_(clock) {}

PermissionResult PermissionGate::Check(const Context& ctx, const ExecuteRequest& request,
                                       const model::Connector& connector, RateLimitRule rate_limit,
                                       const model::ConnectorAuditLog& call) {
  CallFacts facts{.connector_status = connector.status,
                  .direction = call.direction,
                  .permission = BuildConnectorPermission(connector, rate_limit)};
  if (request.via_agent_call) {
    auto auth = LookupAgentAuth(ctx, call);
    // A failed lookup refuses at once, unlike a failed count: without the binding nothing shows
    // that the agent has a grant.
    if (!log::ErrorIfFailed(auth, "connector permission: agent auth lookup failed",
                            {{"connector_id", call.connector_id},
                             {"agent_id", call.agent_id},
                             {"audit_id", call.id}})) {
      return {.allowed = false,
              .reason = "agent authorization lookup failed",
              .step = kAgentAuthorizationStep};
    }
    facts.agent_auth = std::move(*auth);
  }
  facts.arrivals = static_cast<double>(window_.Arrivals(call.connector_id));
  // The query is spared when no daily limit is set, as the count would not be used.
  if (facts.permission.rate_limit.daily > 0) {
    facts.daily_count = CountOrZero(EarlierToday(ctx, call),
                                    "connector permission: daily call count failed (treated as 0)");
  }
  return RunFullPermissionCheck(request, facts);
}

// There are three outcomes: an error when the database fails, nullopt when the call names no agent
// or no binding exists, and otherwise the grant. The chain refuses nullopt as "not authorized".
Result<std::optional<AgentConnectorAuth>> PermissionGate::LookupAgentAuth(
    const Context& ctx, const model::ConnectorAuditLog& call) const {
  if (call.agent_id.empty()) return std::nullopt;
  const auto binding =
      TRY(db_.From<model::AgentConnector>(ctx)
              .Where("agent_id = ? AND connector_id = ?", call.agent_id, call.connector_id)
              .FirstOrNone());
  if (!binding) return std::nullopt;

  // Both values come from the same scope text, and a failed tool list does not stop the quota from
  // being read.
  AgentConnectorAuth auth{.allowed_tools = ParseAgentConnectorScope(binding->scope),
                          .max_calls = ParseScopeMaxCalls(binding->scope)};
  if (!auth.allowed_tools) {
    log::Warn(
        "connector permission: agent scope not parseable as tool whitelist, binding-only check",
        {{"agent_id", call.agent_id}, {"connector_id", call.connector_id}});
    // Broken JSON stays a failure, which the check refuses; free text restricts nothing.
    if (!BeginsAsJson(binding->scope)) auth.allowed_tools = ToolList{};
  }
  if (auth.max_calls > 0) {
    // Despite its general name, max_calls is a quota per day, counted for this agent on this
    // connector.
    auth.call_count =
        CountOrZero(EarlierToday(ctx, call).Where("agent_id = ?", call.agent_id),
                    "connector permission: agent daily call count failed (treated as 0)");
    log::Debug("connector permission: agent daily quota active",
               {{"agent_id", call.agent_id},
                {"connector_id", call.connector_id},
                {"max_calls", auth.max_calls},
                {"call_count", auth.call_count}});
  }
  return auth;
}

// Going by id, simultaneous calls do not count against one another both ways.
db::Query<model::ConnectorAuditLog> PermissionGate::EarlierToday(
    const Context& ctx, const model::ConnectorAuditLog& call) const {
  // Of two calls with ids 7 and 8, the second counts the first but not the reverse, so one place
  // left under a limit goes to 7. The count starts anew at the clock's start of day.
  return db_.From<model::ConnectorAuditLog>(ctx).Where(
      "connector_id = ? AND created_at >= ? AND id < ?", call.connector_id,
      clock_.Now().StartOfDay(), call.id);
}

}  // namespace loom::corvane::connector
