/*
 * Serves the connector routes and the incoming webhooks: requests are bound here and passed to the
 * admin service, the registry with its audit log, or the webhook service. Bodies that may be long
 * are bound, released and moved onward, so that few copies are alive at once. Lists of connectors
 * and versions are fetched as ids first and then read and sent row by row through SendEach. Errors
 * mostly pass through unchanged; approval failures are reworded by ExplainApprovalFailure.
 */
#include "corvane/handler/connector/connector_handler.h"

#include "base/db/stored_form.h"
#include "base/http/stream.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/connector.h"

namespace loom::corvane::handler {
namespace {

using connector::Registration;

struct ToolCallRequest {
  std::string connector_id;
  std::string tool;
  std::string agent_id;
  std::string task_id;
  JsonMap params;
};
JSON_FIELDS(ToolCallRequest, connector_id, tool, agent_id, task_id, params);

struct StatusRequest {
  std::string status;
};
JSON_FIELDS(StatusRequest, status);

struct RollbackRequest {
  int64_t version = 0;
};
JSON_FIELDS(RollbackRequest, version);

std::string ConnectorID(const Request& request) { return request.Param("connector_id"); }

Result<uint64_t> AuditID(const Request& request) {
  return TRY_OR(request.UintParam("audit_id"), AppError(kErrValidation, "audit_id invalid"));
}

// Shared by approval and rejection: the first takes its text from `note`, the second from
// `reason`, and ReadReview is told which by a pointer to member.
struct ReviewRequest {
  std::string reviewer_id;
  std::string note;
  std::string reason;
};
JSON_FIELDS(ReviewRequest, reviewer_id, note, reason);

// The body may be missing or unreadable. It names the reviewer only when no user signed, and one
// too long for the audit row is refused as the row would refuse it.
Result<connector::Review> ReadReview(Request& request, std::string ReviewRequest::* note) {
  // A body that cannot be bound counts as an empty one, so a review can go through with no
  // reviewer named.
  ReviewRequest body = request.BindOptional<ReviewRequest>().value_or(ReviewRequest());
  request.ReleaseBody();
  const uint64_t user = GetUserID(request);
  if (user != 0) {
    // Replaces whatever the body named: user 7 becomes "u7". This form has at most 21 characters,
    // so only a name from the body is measured.
    body.reviewer_id = fmt::format("u{}", user);
  } else {
    TRY(db::CheckTextLength(model::ConnectorAuditLog::Table(), "reviewer_id", body.reviewer_id));
  }
  return connector::Review{.reviewer_id = std::move(body.reviewer_id),
                           .note = std::move(body.*note)};
}

// Gives two failures of an approval a code and message of their own, with the original error
// attached as cause; others are returned as they are. In the first case the call may already have
// reached the outside service, so the text warns against approving again.
Error ExplainApprovalFailure(const Error& error) {
  if (error.Is(connector::kErrAuditTerminalWriteUnfinalized)) {
    return AppError(kErrDBOperation,
                    "审批已处理，但审计终态未落库：该单可能停在 approved 且入参密文未擦除。"
                    "外部写是否发生以连接器审计页/对账 SQL 为准，请勿凭本响应重复审批。",
                    error);
  }
  if (error.Is(connector::kErrApprovedCallFailed)) {
    return AppError(kErrValidation, "外部服务不可用，审核执行失败", error);
  }
  return error;
}

// The answer of Ok(list) of the rows that `get` reads by `ids`, sent one row at a time, as their
// texts may be long. A row deleted meanwhile is left out.
template <typename Get>
Result<Reply> SendEach(Request& request, const std::vector<uint64_t>& ids, const Get& get) {
  // Only the ids are held for the whole answer; each row is read when its turn comes.
  http::PageStream answer(request);
  return answer.AddEach(ids, [&](uint64_t id) -> Result<std::optional<Json>> {
    auto row = get(id);
    if (!row && row.error().Is(ErrorKind::kNotFound)) return std::nullopt;
    // Other failures are handed to AddEach as errors, so that a failed read is not mistaken for a
    // deleted row.
    if (!row) return std::move(row).error();
    return Json(*std::move(row));
  });
}

}  // namespace

void ConnectorHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/connectors", this);
  routes.Post("", &ConnectorHandler::Register);
  routes.Get("", &ConnectorHandler::List);
  routes.Post("/execute", &ConnectorHandler::Execute);
  // This path also fits the pattern "/:connector_id", which is bound further down.
  routes.Get("/audit", &ConnectorHandler::ListAuditLogs);
  routes.Post("/audit/:audit_id/approve", &ConnectorHandler::ApproveAudit);
  routes.Post("/audit/:audit_id/reject", &ConnectorHandler::RejectAudit);
  routes.Get("/:connector_id", &ConnectorHandler::Get);
  routes.Put("/:connector_id/status", &ConnectorHandler::SetStatus);
  routes.Get("/:connector_id/versions", &ConnectorHandler::ListVersions);
  routes.Post("/:connector_id/rollback", &ConnectorHandler::Rollback);
  routes.Put("/:connector_id/permission", &ConnectorHandler::UpdatePermission);
  routes.Post("/:connector_id/kill", &ConnectorHandler::Kill);

  // Bound on the public group, outside "/connectors". ReceiveWebhook does not touch the request
  // before passing it on, so reading and checking it is up to the webhook service.
  groups.public_api.Group("/webhook", this).Post("/:platform", &ConnectorHandler::ReceiveWebhook);
}

Result<Reply> ConnectorHandler::Register(Request& request) {
  // Only the four listed fields are demanded here; further rules on a registration are left to the
  // admin service.
  auto body = TRY(request.Bind<Registration>(Required(
      &Registration::name, &Registration::type, &Registration::provider, &Registration::config)));
  request.ReleaseBody();  // Long texts are moved on to the row, beside as little else as can be.
  return Ok(TRY(admin_.Register(request.context(), std::move(body))));
}

Result<Reply> ConnectorHandler::List(Request& request) {
  // The ids are fetched before SendEach opens the stream, so a failure here is still an ordinary
  // error reply.
  return SendEach(request, TRY(registry_.ListIDs(request.context())),
                  [&](uint64_t id) { return registry_.GetShown(request.context(), id); });
}

Result<Reply> ConnectorHandler::Execute(Request& request) {
  auto body = TRY(request.Bind<ToolCallRequest>());
  // `body` holds its own values by now, and they are moved into the call below, so it must not be
  // read after that.
  request.ReleaseBody();
  return Ok(
      TRY(registry_.Execute(request.context(), {.connector_id = std::move(body.connector_id),
                                                .tool = std::move(body.tool),
                                                .agent_id = std::move(body.agent_id),
                                                .task_id = std::move(body.task_id),
                                                .params = TakeObject(std::move(body.params))})));
}

Result<Reply> ConnectorHandler::ListAuditLogs(Request& request) {
  // A call's request and answer may be long, so the list is sent one call at a time.
  return StreamRows(
      request, registry_.audit().ListAuditLogs(request.context(), request.Query("connector_id"),
                                               request.Query("status")));
}

Result<Reply> ConnectorHandler::ApproveAudit(Request& request) {
  const uint64_t id = TRY(AuditID(request));
  // A reviewer name that is too long ends the request here, before the approved call can run.
  const connector::Review review = TRY(ReadReview(request, &ReviewRequest::note));
  return Ok(
      TRY_OR(registry_.ApproveAudit(request.context(), id, review), ExplainApprovalFailure(error)));
}

Result<Reply> ConnectorHandler::RejectAudit(Request& request) {
  const uint64_t id = TRY(AuditID(request));
  // ReadReview is an argument of the call, so if it fails, RejectAudit is never reached and the
  // audit entry stays as it was.
  TRY(registry_.audit().RejectAudit(request.context(), id,
                                    TRY(ReadReview(request, &ReviewRequest::reason))));
  return OkWithMsg("已拒绝");
}

Result<Reply> ConnectorHandler::Get(Request& request) {
  return Ok(*TRY(admin_.Get(request.context(), ConnectorID(request))));
}

Result<Reply> ConnectorHandler::SetStatus(Request& request) {
  const auto body = TRY(request.Bind<StatusRequest>(Required(&StatusRequest::status)));
  TRY(admin_.SetStatus(request.context(), ConnectorID(request), body.status));
  return OkWithMsg("状态已更新");
}

Result<Reply> ConnectorHandler::ListVersions(Request& request) {
  // Fetching the ids also settles errors about the connector itself before any version is sent.
  const auto ids = TRY(admin_.ListVersionIDs(request.context(), ConnectorID(request)));
  return SendEach(request, ids,
                  [&](uint64_t id) { return admin_.GetShownVersion(request.context(), id); });
}

Result<Reply> ConnectorHandler::Rollback(Request& request) {
  // Required refuses a body without a version, so the default of 0 is not taken for a choice.
  const auto body = TRY(request.Bind<RollbackRequest>(Required(&RollbackRequest::version)));
  return Ok(TRY(admin_.Rollback(request.context(), ConnectorID(request), body.version)));
}

Result<Reply> ConnectorHandler::UpdatePermission(Request& request) {
  // The result is dropped; the call is there so that an unknown connector is reported before any
  // error in the body.
  TRY(admin_.Get(request.context(), ConnectorID(request)));
  auto body = TRY(request.Bind<connector::PermissionChange>());
  request.ReleaseBody();
  return Ok(
      *TRY(admin_.UpdatePermission(request.context(), ConnectorID(request), std::move(body))));
}

Result<Reply> ConnectorHandler::Kill(Request& request) {
  // The reply is sent only once Kill has succeeded; a failure is returned in its place.
  TRY(admin_.Kill(request.context(), ConnectorID(request)));
  return OkWithMsg("已切断连接器");
}

Result<Reply> ConnectorHandler::ReceiveWebhook(Request& request) {
  return webhooks_.Handle(request);
}

}  // namespace loom::corvane::handler
