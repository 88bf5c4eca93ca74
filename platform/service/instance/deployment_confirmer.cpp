/*
 * Confirms a deployment in a fixed order: the instance is read, the wallet gate is asked, the
 * engine is probed, and after that the project's status is written. A failed probe ends either in
 * Refuse, which leaves the status alone, or in a warning from NoteOutcome on a project that runs
 * anyway. A passed one also leads to pushes of the owner and the runtime settings.
 */
#include "platform/service/instance/deployment_confirmer.h"

#include "platform/errors/errors.h"

namespace loom::platform::service {

Result<std::optional<SelfCheckResult>> DeploymentConfirmer::ConfirmProvision(
    const Context& ctx, uint64_t project_id) const {
  constexpr Duration kEngineTimeout = 12s;
  const auto instance = TRY_OR(projects_.GetInstance(ctx, project_id),
                               AppError(kErrValidation, "请先录入或开通服务器后再确认部署完成"));
  TRY(wallet_.RequireWalletPays(ctx, project_id));
  const Context engine_ctx = ctx.Detached().WithTimeout(kEngineTimeout);
  const auto check = probe_.InstanceSelfCheck(engine_ctx, instance);
  // An absent result is not a failed one, so it does not refuse even in strict mode.
  if (strict_ && check && !check->OK()) return Refuse(project_id, *check);

  // Written before the outcome is noted, so that a failed write leaves no log entry for a project
  // that did not start.
  TRY_DB(projects_.UpdateStatus(ctx, project_id, model::ProjectStatus::kRunning));
  NoteOutcome(project_id, check);
  if (check && check->OK()) {
    settings_.PushOwner(project_id, Trigger::kConfirmProvision);
    settings_.PushRuntimeConfig(engine_ctx, project_id);
  }
  return check;
}

Error DeploymentConfirmer::Refuse(uint64_t project_id, const SelfCheckResult& check) const {
  trail_.Note(project_id, Step::kSelfCheck, StepStatus::kFailed,
              "执行域自检失败且 confirm_strict=true，拒绝置 running: " + check.error);
  const Error refusal = AppErrorf(
      kErrValidation, "执行域自检失败（{}）：确认严格模式已开启，请修复实例可达性/密钥后再确认",
      check.error);
  // Clients are given the full text here, with its code in brackets.
  return AppError(kErrValidation, refusal.text());
}

void DeploymentConfirmer::NoteOutcome(uint64_t project_id,
                                      const std::optional<SelfCheckResult>& check) const {
  if (check && !check->execution_plane_reachable) {
    trail_.Note(project_id, Step::kHealthCheck, StepStatus::kFailed, check->error);
  } else {
    trail_.Note(project_id, Step::kHealthCheck, StepStatus::kSuccess, "项目服务器健康检查通过");
  }
  if (!check) return;
  // Reachability and the full self-check are noted separately: an engine that answers but fails
  // verification gets a success for the health check and then a warning here.
  if (check->OK()) {
    trail_.Note(project_id, Step::kSelfCheck, StepStatus::kSuccess,
                "执行域自检通过（连通 + 验签）");
  } else {
    trail_.Note(project_id, Step::kSelfCheck, StepStatus::kWarning,
                "执行域自检未通过（项目仍置 running，warn 非阻断）: " + check->error);
  }
}

}  // namespace loom::platform::service
