/*
 * Checks a request while the caller waits, claims the project, and leaves the slow work to a
 * ProvisionRun in the background. The checks come before the claim, so that a refused request
 * leaves the project as it was.
 */
#include "platform/service/provision/provision_orchestrator.h"

#include "base/core/text.h"
#include "platform/errors/errors.h"
#include "platform/service/instance/provision_claim.h"
#include "platform/service/provision/deploy_script.h"

namespace loom::platform::service {

Result<model::Instance> ProvisionOrchestrator::ProvisionCVMInstance(
    const Context& ctx, const model::Project& project, const ProvisionCVMRequest& request) {
  TRY(RequireProvisionable(project));
  // Checked before any machine is ordered, since its script could not fetch the code. The run
  // checks again, as the environment is read each time.
  if (ResolveDeployRepo().url.empty()) {
    return AppError(
        kErrInvalidRequest,
        "自动开通未配置部署代码仓库地址（环境变量 QV_DEPLOY_REPO_URL），无法拉取代码，请先由运维配置后再试");
  }
  const std::string name = FirstNonEmpty({request.provider, clouds_.DefaultName()});
  const auto* provider = TRY(clouds_.Find(name));
  if (!clouds_.Allows(name, request.spec))
    return AppErrorf(kErrInvalidRequest, "规格 {} 不在 {} 的允许列表中", request.spec, name);

  // The instance carries the password only encrypted. The run also gets it in plain, to set it on
  // the machine and to log in over SSH.
  const std::string password_enc = TRY_DB(kit_.encryptor.Encrypt(request.password));
  const model::Instance planned{.project_id = project.id,
                                .provider = name,
                                .ssh_port = request.ssh_port,
                                .spec = request.spec,
                                .instance_type = request.spec,
                                .status = model::InstanceStatus::kCreating,
                                .region = request.region,
                                .zone = request.zone,
                                .image_id = request.image_id,
                                .password_enc = password_enc};
  TRY(ClaimForProvision(ctx, kit_.projects, project.id));
  ProvisionRun run(kit_, *provider, planned, request.password);
  // The task owns its run and works with the context that the group gives it, not with the
  // caller's, so it can outlast the request. The instance returned has no cloud id or address yet.
  if (runs_.Spawn([run = std::move(run)](const Context& life) mutable { run.Run(life); }))
    return planned;

  // No run exists that could end the claim, so the project is marked failed here, even if the
  // caller has gone.
  std::ignore =
      kit_.projects.UpdateStatus(ctx.Detached(), project.id, model::ProjectStatus::kFailed);
  return Fail(kErrInternal);
}

Result<std::string> ProvisionOrchestrator::GetDeployScript(const Context& ctx,
                                                           const model::Project& project) const {
  // Any failure to read the instance is answered as not found.
  const auto instance = TRY_OR(kit_.projects.GetInstance(ctx, project.id),
                               AppError(kErrNotFound, "实例不存在，请先开通服务器"));
  return GenerateDeployScript(project, kit_.credentials.Of(instance), instance.ssh_port,
                              kit_.clock.Now());
}

}  // namespace loom::platform::service
