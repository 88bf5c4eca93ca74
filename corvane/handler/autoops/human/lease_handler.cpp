/*
 * Serves the routes that list, grant, revoke and renew a project's permission leases. Each handler
 * resolves the project first, then reads and checks its own input, and leaves the decision to the
 * lease manager, whose result becomes the reply. Expiry times arrive as RFC 3339 text: a grant
 * turns them into a duration measured from the injected clock, while a renewal hands on the
 * absolute time.
 */
#include "corvane/handler/autoops/human/lease_handler.h"

#include "base/db/stored_form.h"
#include "corvane/model/human_task_node.h"

namespace loom::corvane::handler {
namespace {

// Applies to a grant without expires_at. A renewal has no such default, as its expires_at is
// required.
constexpr Duration kDefaultValidity = 24h;

struct GrantRequest {
  std::string task_id;
  std::string agent_id;
  std::string action;
  JsonMap scope;
  std::string expires_at;
  double cost_ceiling = 0;
};
JSON_FIELDS(GrantRequest, task_id, agent_id, action, scope, expires_at, cost_ceiling);

struct RenewRequest {
  std::string expires_at;
  // Optional, so that a ceiling left out can be told from one sent as 0.
  std::optional<double> cost_ceiling;
};
JSON_FIELDS(RenewRequest, expires_at, cost_ceiling);

// A parameter that is missing or no unsigned number falls back to 0 and is refused together with a
// literal 0, so callers only ever get a nonzero id.
Result<uint64_t> LeaseID(const Request& request) {
  const uint64_t id = request.UintParam("lid").value_or(0);
  if (id == 0) return AppError(kErrInvalidRequest, "无效的 lease id");
  return id;
}

// Longer than any time of the form, with nine digits of its seconds' fraction and more, so that
// a long text is refused before the parser quotes it whole in its error.
constexpr size_t kLongestExpiry = 64;

Result<Time> ParseExpiry(std::string_view text) {
  if (text.size() > kLongestExpiry) {
    return AppError(kErrInvalidRequest, "expires_at 需为 RFC3339 时间");
  }
  return TRY_OR(Time::ParseRfc3339(text),
                AppError(kErrInvalidRequest, "expires_at 需为 RFC3339 时间"));
}

}  // namespace

void LeaseHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/permission-leases", &LeaseHandler::ListPermissionLeases);
  routes.Post("/permission-leases", &LeaseHandler::CreatePermissionLease);
  routes.Post("/permission-leases/:lid/revoke", &LeaseHandler::RevokePermissionLease);
  routes.Post("/permission-leases/:lid/renew", &LeaseHandler::RenewPermissionLease);
}

Result<Reply> LeaseHandler::ListPermissionLeases(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const autoops::LeaseFilter filter{project, request.Query("status"), request.Query("agent_id")};
  const Paging paging = ReadPaging(request);
  return Page(leases_.ListLeases(request.context(), filter, paging), paging);
}

Result<Duration> LeaseHandler::ValidityUntil(std::string_view expires_at) const {
  if (expires_at.empty()) return kDefaultValidity;
  // With the clock at 12:00Z, an expiry of 13:00Z gives 1h. An expiry equal to the present gives
  // 0s and is refused below, just like one in the past.
  const Duration validity = TRY(ParseExpiry(expires_at)) - clock_.Now();
  if (validity <= 0s) return AppError(kErrInvalidRequest, "expires_at 必须晚于当前时间");
  return validity;
}

Result<Reply> LeaseHandler::CreatePermissionLease(Request& request) {
  const auto project = TRY(MustProjectID(request));
  auto body = TRY(request.Bind<GrantRequest>(Required(&GrantRequest::agent_id),
                                             Required(&GrantRequest::action)));
  request.ReleaseBody();
  const Duration validity = TRY(ValidityUntil(body.expires_at));
  const auto& leases = model::PermissionLease::Table();
  // Measured against the table's own columns before the manager is called, so an overlong text is
  // refused under the name of its field.
  TRY(db::CheckTextLength(leases, "task_id", body.task_id));
  TRY(db::CheckTextLength(leases, "agent_id", body.agent_id));
  TRY(db::CheckTextLength(leases, "action", body.action));
  // The project and the grantor come from the request itself, never from the body: GrantRequest
  // has no field for either, so a client that sends "granted_by" changes nothing.
  autoops::GrantLeaseRequest grant{.project_id = project,
                                   .task_id = body.task_id,
                                   .agent_id = body.agent_id,
                                   .action = body.action,
                                   .scope = std::move(body.scope),
                                   .duration = validity,
                                   .cost_ceiling = body.cost_ceiling,
                                   .granted_by = AuditOperator(request)};
  return Ok(
      TRY(WithCode(kErrInvalidRequest, leases_.GrantLease(request.context(), std::move(grant)))));
}

Result<Reply> LeaseHandler::RevokePermissionLease(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto id = TRY(LeaseID(request));
  // Two outcomes are kept apart here: an error is passed on by TRY, while a plain false means that
  // no lease was revoked and is answered as not found.
  if (!TRY(leases_.RevokeLease(request.context(), project, id))) return Fail(kErrNotFound);
  return OkWithMsg("已吊销");
}

Result<Reply> LeaseHandler::RenewPermissionLease(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const auto id = TRY(LeaseID(request));
  const auto body = TRY(request.Bind<RenewRequest>(Required(&RenewRequest::expires_at)));
  request.ReleaseBody();
  const Time expires_at = TRY(ParseExpiry(body.expires_at));
  auto lease = leases_.RenewLease(request.context(), project, id, expires_at, body.cost_ceiling);
  // Has to come before WithCode, which would otherwise give a missing lease the invalid-request
  // code as well.
  if (!lease && lease.error().Is(ErrorKind::kNotFound)) return Fail(kErrNotFound);
  return Ok(TRY(WithCode(kErrInvalidRequest, std::move(lease))));
}

}  // namespace loom::corvane::handler
