/*
 * Guards the start of a provisioning: a check of the project's status without the database, then a
 * claim made in it. The status check works on a copy that may be outdated, so it cannot replace
 * the claim.
 */
#include "platform/service/instance/provision_claim.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {

using model::ProjectStatus;

// 32 random bytes, written with two digits each.
std::string GenerateHMACSecret() { return crypto::RandomHex(32); }

Result<void> RequireProvisionable(const model::Project& project) {
  if (IsOneOf(project.status,
              {ProjectStatus::kDraft, ProjectStatus::kFailed, ProjectStatus::kStopped}))
    return {};
  return AppErrorf(kErrInvalidRequest, "当前状态 {} 不能开通实例", project.status);
}

Result<void> ClaimForProvision(const Context& ctx, const repository::ProjectRepository& projects,
                               uint64_t project_id) {
  // Asked before the claim, so that a project refused for its active instance keeps its present
  // status.
  if (TRY_DB(projects.HasActiveInstance(ctx, project_id)))
    return AppError(kErrInvalidRequest, "项目已有活跃实例，不能重复开通");
  // Detached, so that a caller who leaves cannot strand a claim that nobody knows of.
  if (!TRY_DB(projects.ClaimProjectForProvision(ctx.Detached(), project_id)))
    return AppError(kErrInvalidRequest, "项目正在开通中，请勿重复提交");
  return {};
}

}  // namespace loom::platform::service
