// The two roads on which a call reaches a connector: at once, and after a reviewer's approval.
#include <algorithm>
#include <array>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/connector/registry.h"
#include "corvane/connector/sealed_params.h"

namespace loom::corvane::connector {
namespace {

using model::PermissionMode;

std::string_view DirectionOf(const ConnectorInstance& instance, std::string_view tool) {
  const auto& tools = instance.Tools();
  const auto found = std::ranges::find(tools, tool, &ToolDefinition::name);
  if (found == tools.end()) return model::ToolDirection::kRead;
  return found->direction;
}

Result<void> RequireWritable(const model::Connector& row) {
  if (IsOneOf(row.permission, {PermissionMode::kWriteAuto, PermissionMode::kWriteReview}))
    return {};
  return Errorf("connector {} does not allow write operations", row.connector_id);
}

Error Both(const Error& first, const Error& second) {
  return JoinErrors(std::array{first, second});
}

}  // namespace

Result<ExecuteResult> Registry::Execute(const Context& ctx, const ExecuteRequest& request) {
  return Run(ctx, request, nullptr);
}

Result<ExecuteResult> Registry::Execute(const Context& ctx, ExecuteRequest&& request) {
  return Run(ctx, request, &request.params);
}

Result<ExecuteResult> Registry::Run(const Context& ctx, const ExecuteRequest& request,
                                    Json* spent) {
  const LiveConnector live = TRY(GetActive(request.connector_id));
  const model::Connector& row = *live.row;
  const InstancePtr& instance = live.instance;
  const auto call = TRY(audit_.Open(ctx, request, DirectionOf(*instance, request.tool), spent));

  const PermissionResult verdict = gate_.Check(ctx, request, row, live.rate_limit, call);
  if (!verdict.allowed) {
    return Finish(ctx, call.id,
                  Errorf("[权限拒绝] 连接器 {} 工具 {} 被权限链阻断（step {}）：{}",
                         row.connector_id, request.tool, verdict.step, verdict.reason));
  }
  if (verdict.need_review) {
    log::Info("action pending human review (cost ceiling)", {{"connector_id", row.connector_id},
                                                             {"tool", request.tool},
                                                             {"audit_id", call.id},
                                                             {"reason", verdict.reason}});
    return Hold(ctx, request, spent, call.id);
  }
  if (call.direction != model::ToolDirection::kWrite) {
    return Finish(ctx, call.id, instance->Execute(ctx, request));
  }
  if (const auto writable = RequireWritable(row); !writable) {
    return Finish(ctx, call.id, writable.error());
  }
  if (row.permission == PermissionMode::kWriteAuto) {
    // A caller who gives up must not cut a write short: the service may act on it all the same.
    return Finish(ctx, call.id, instance->ExecuteApproved(ctx.Detached(), request));
  }
  log::Info("write action pending human review",
            {{"connector_id", row.connector_id}, {"tool", request.tool}, {"audit_id", call.id}});
  return Hold(ctx, request, spent, call.id);
}

Result<ExecuteResult> Registry::Hold(const Context& ctx, const ExecuteRequest& request, Json* spent,
                                     uint64_t audit_id) {
  // Nothing reads the parameters after they are sealed.
  TRY_OR(spent != nullptr ? audit_.Hold(ctx, audit_id, std::move(*spent))
                          : audit_.Hold(ctx, audit_id, request.params),
         Finish(ctx, audit_id, error));
  return ExecuteResult{.status = ResultStatus::kPendingReview, .audit_id = audit_id};
}

Result<ExecuteResult> Registry::Finish(const Context& ctx, uint64_t audit_id,
                                       Result<ExecuteResult> outcome) {
  // The caller must learn what happened outside, even when the trail could not.
  std::ignore = audit_.Complete(ctx, audit_id, outcome);
  return outcome;
}

Result<ExecuteResult> Registry::ApproveAudit(const Context& ctx, uint64_t audit_id,
                                             const Review& review) {
  const auto call = TRY(audit_.Claim(ctx, audit_id, review));
  const InstancePtr instance = TRY(InstanceForApproval(ctx, call));
  Json params = TRY(ParamsForApproval(ctx, call));

  // The row can be claimed only once, so a reviewer who hangs up must not cut the write short.
  auto outcome = instance->ExecuteApproved(ctx.Detached(), {.connector_id = call.connector_id,
                                                            .tool = call.action,
                                                            .agent_id = call.agent_id,
                                                            .task_id = call.task_id,
                                                            .params = std::move(params)});
  TRY_OR(audit_.FinishApproval(ctx, audit_id, outcome, "post-exec"),
         outcome ? error : Both(outcome.error(), error));
  return TRY_OR(std::move(outcome),
                Both(error, Error(kErrApprovedCallFailed)).Reword(error.text()));
}

// A refusal ends the claimed row as failed when the connector is gone. A connector that is only
// paused or read-only may be opened again, so then the row waits for a reviewer once more.
Result<InstancePtr> Registry::InstanceForApproval(const Context& ctx,
                                                  const AuditTrail::Call& call) {
  const auto live = GetActive(call.connector_id);
  const Result<void> usable = live ? RequireWritable(*live->row) : Result<void>(live.error());
  if (usable) return live->instance;

  if (GetInstance(call.connector_id)) {
    const std::string note =
        fmt::format("{}, approval cannot execute; approve again once it is active and writable",
                    usable.error());
    TRY_OR(audit_.ReleaseClaim(ctx, call.id, note), Both(usable.error(), error));
    return usable.error();
  }
  const Error recorded("connector not registered, approval cannot execute");
  TRY_OR(audit_.FinishApproval(ctx, call.id, recorded, "connector-not-registered"),
         Both(usable.error(), error));
  return usable.error();
}

// A refusal ends the claimed row as failed.
Result<Json> Registry::ParamsForApproval(const Context& ctx, const AuditTrail::Call& call) {
  auto params = ResolveAuditRawParams(cipher_, call);
  if (params) return params;

  const auto ended = audit_.Complete(ctx, call.id, params.error());
  if (log::ErrorIfFailed(ended,
                         "connector audit: fail-closed 终态化失败，单据将残留 approved 僵尸态",
                         {{"audit_id", call.id}})) {
    return params;
  }
  return Both(params.error(), Errorf(kErrAuditTerminalWriteUnfinalized,
                                     "fail-closed 终态化失败: {}", ended.error()));
}

}  // namespace loom::corvane::connector
